/*
 * Checks that a statement stored what was sent and builds errors that name the table rows it held.
 * The batch and single-row forms differ in the suffix they add to the message; both checks end in
 * checkStoredAs, which looks at warnings before it compares counts.
 */
#include <string>
#include <vector>

#include "copy/errors.h"
#include "copy/writers.h"

namespace qb {

namespace {

constexpr long kPacketTooLarge = 1153;  // ER_NET_PACKET_TOO_LARGE

// The server counts rows within the statement ("at row 2"); this says which rows of the table those are.
std::string heldRows(int64_t firstRow, uint64_t rows) {
  // Both ends are inclusive: firstRow 101 with 50 rows gives 101 to 150. With no rows the range
  // would end before it starts, so the message gets no suffix.
  if (rows == 0) return {};
  return " (the statement held rows " + std::to_string(firstRow) + " to " +
         std::to_string(firstRow + static_cast<int64_t>(rows) - 1) + " of the table)";
}

std::string heldRow(const std::string& rowName) { return " (the statement held row " + rowName + " of the table)"; }

// A warning fails the copy even when the counts agree, because MySQL can store a changed value and
// only warn about it.
void checkStoredAs(MyConnection& conn, const std::string& held, uint64_t rows, unsigned warnings, uint64_t stored) {
  if (warnings > 0) {
    MyResult shown = conn.query("SHOW WARNINGS LIMIT 1");
    std::vector<std::optional<std::string>> w;  // Level, Code, Message
    // The first warning's own code and text become the error; if they can't be had, the general
    // error below still stops the copy.
    if (shown.next(w) && w.size() >= 3 && w[1] && w[2]) throw DbError(std::stol(*w[1]), *w[2] + held);
    throw DbError(err::kProviderFailure, "the server reported a warning while storing rows" + held);
  }
  if (stored != rows)
    throw DbError(err::kProviderFailure,
                  std::to_string(rows) + " rows were sent but the server stored " + std::to_string(stored));
}

}  // namespace

DbError rowStatementFailure(const DbError& e, const std::string& rowName) {
  return DbError(e.number(), e.description() + heldRow(rowName), e.sqlstate());
}

void checkStoredRow(MyConnection& conn, const std::string& rowName, unsigned warnings, uint64_t stored) {
  checkStoredAs(conn, heldRow(rowName), 1, warnings, stored);
}

DbError statementFailure(const DbError& e, int64_t firstRow, uint64_t rows) {
  return DbError(e.number(), e.description() + heldRows(firstRow, rows), e.sqlstate());
}

DbError statementFailure(MyConnection& conn, int64_t firstRow, uint64_t rows) {
  return statementFailure(conn.lastError(), firstRow, rows);
}

DbError rowOverPacketLimit(const std::string& rowName, uint64_t bytes, uint64_t maxAllowedPacket) {
  return DbError(kPacketTooLarge, "row " + rowName + " needs " + std::to_string(bytes) +
                                      " bytes, more than the destination's max_allowed_packet of " +
                                      std::to_string(maxAllowedPacket) + " bytes");
}

void checkStored(MyConnection& conn, int64_t firstRow, uint64_t rows) {
  // Both counts belong to the connection's last statement, so they are taken before SHOW WARNINGS
  // runs on it.
  MYSQL* m = conn.handle();
  checkStored(conn, firstRow, rows, mysql_warning_count(m), mysql_affected_rows(m));
}

void checkStored(MyConnection& conn, int64_t firstRow, uint64_t rows, unsigned warnings, uint64_t stored) {
  checkStoredAs(conn, heldRows(firstRow, rows), rows, warnings, stored);
}

}  // namespace qb
