#include <algorithm>

#include "copy/packet.h"
#include "copy/writers.h"

namespace qb {

namespace {

// Statements stop growing here even under a large packet limit: the server parses each in one piece.
constexpr size_t kStatementBytes = 4 * 1024 * 1024;

}  // namespace

InsertWriter::InsertWriter(MyConnection& conn, const CopyPlan& plan, uint64_t maxAllowedPacket)
    : conn_(conn),
      prefix_("INSERT INTO " + myQuoteIdent(plan.table) + " " + plan.targetColumns + " VALUES "),
      maxAllowedPacket_(maxAllowedPacket),
      hardLimit_(packetRoom(maxAllowedPacket)),
      softLimit_(std::min(hardLimit_, kStatementBytes)) {}

uint64_t InsertWriter::storeAll(RowPump& pump) {
  uint64_t stored = 0;
  uint64_t rows = 0;
  std::string statement = prefix_;
  for (;;) {
    const size_t mark = statement.size();
    if (!pump.appendRow(statement)) break;
    ++rows;
    // A statement over the limit would make the server drop the connection: such a row ends the
    // table here, with the connection still good for the next one.
    const size_t alone = prefix_.size() + (statement.size() - mark);
    if (alone > hardLimit_) throw rowOverPacketLimit(pump.lastRowName(), alone + kPacketMargin, maxAllowedPacket_);
    if (statement.size() > hardLimit_ && rows > 1) {
      // The last row goes into the next statement.
      std::string last = statement.substr(mark);
      statement.resize(mark);
      stored += send(statement, static_cast<int64_t>(stored) + 1, rows - 1);
      statement = prefix_ + last;
      rows = 1;
    }
    if (statement.size() >= softLimit_) {
      stored += send(statement, static_cast<int64_t>(stored) + 1, rows);
      statement = prefix_;
      rows = 0;
    }
  }
  if (rows > 0) stored += send(statement, static_cast<int64_t>(stored) + 1, rows);
  return stored;
}

uint64_t InsertWriter::send(std::string& statement, int64_t firstRow, uint64_t rows) {
  statement.pop_back();  // the comma after the last row
  MYSQL* m = conn_.handle();
  const MyConnection::Timed timed(conn_, statement);
  if (mysql_real_query(m, statement.data(), statement.size()) != 0) throw statementFailure(conn_, firstRow, rows);
  checkStored(conn_, firstRow, rows);
  return rows;
}

}  // namespace qb
