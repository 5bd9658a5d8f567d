/*
 * Confirms that the server stored a batch exactly as sent, turning a warning or a differing row
 * count into a DbError.
 */
#include <string>
#include <vector>

#include "convert/copy_errors.h"
#include "convert/copy_writers.h"

namespace qb {

void checkStored(MyConnection& conn, uint64_t rows) {
  MYSQL* m = conn.handle();
  if (mysql_warning_count(m) > 0) {
    MyResult warnings = conn.query("SHOW WARNINGS LIMIT 1");
    std::vector<std::optional<std::string>> w;  // Level, Code, Message
    if (warnings.next(w) && w.size() >= 3 && w[1] && w[2])
      throw DbError(std::stol(*w[1]), *w[2]);
    throw DbError(kProviderFailure, "the server reported a warning while storing rows");
  }
  // Still the storing statement's count: SHOW WARNINGS, which would replace it, runs only on the
  // path that throws.
  const my_ulonglong stored = mysql_affected_rows(m);
  if (stored != rows)
    throw DbError(kProviderFailure,
                  std::to_string(rows) + " rows were sent but the server stored " + std::to_string(stored));
}

}  // namespace qb
