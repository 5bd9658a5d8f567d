#include <string>
#include <vector>

#include "copy/errors.h"
#include "copy/writers.h"

namespace qb {

namespace {

// The server counts rows within the statement ("at row 2"); this says which rows of the table those are.
std::string heldRows(int64_t firstRow, uint64_t rows) {
  if (rows == 0) return {};
  return " (the statement held rows " + std::to_string(firstRow) + " to " +
         std::to_string(firstRow + static_cast<int64_t>(rows) - 1) + " of the table)";
}

}  // namespace

DbError statementFailure(MyConnection& conn, int64_t firstRow, uint64_t rows) {
  const DbError e = conn.lastError();
  return DbError(e.number(), e.description() + heldRows(firstRow, rows), e.sqlstate());
}

void checkStored(MyConnection& conn, int64_t firstRow, uint64_t rows) {
  MYSQL* m = conn.handle();
  if (mysql_warning_count(m) > 0) {
    MyResult warnings = conn.query("SHOW WARNINGS LIMIT 1");
    std::vector<std::optional<std::string>> w;  // Level, Code, Message
    if (warnings.next(w) && w.size() >= 3 && w[1] && w[2])
      throw DbError(std::stol(*w[1]), *w[2] + heldRows(firstRow, rows));
    throw DbError(err::kProviderFailure, "the server reported a warning while storing rows" + heldRows(firstRow, rows));
  }
  const my_ulonglong stored = mysql_affected_rows(m);
  if (stored != rows)
    throw DbError(err::kProviderFailure,
                  std::to_string(rows) + " rows were sent but the server stored " + std::to_string(stored));
}

}  // namespace qb
