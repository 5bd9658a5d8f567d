#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "db/error.h"
#include "db/mysql.h"

namespace qb::cli {

// What became of the foreign keys sent once every table was done.
struct ForeignKeyOutcome {
  size_t sent = 0;
  // Every key that failed: the first line of its statement, and the server's error.
  std::vector<std::pair<std::string, DbError>> failures;
  size_t failed() const { return failures.size(); }
};

// Sends each statement of the tables' foreign-key texts on its own, one statement a text. MySQL
// commits each ALTER TABLE as it runs it, so one refused key (rows without a parent, say) must not
// hold back the others; every failure is kept. Stops early only when the connection is gone.
// `rowsThere` false: the run copied no rows, and the keys go in with the checks of rows off.
ForeignKeyOutcome applyForeignKeys(MyConnection& target, const std::vector<std::string>& texts, bool rowsThere = true);

// Each key of the texts as "`fk` on `table`" (a statement of another form by its first line).
std::vector<std::string> foreignKeyNames(const std::vector<std::string>& texts);

// The outcome as the report's constraints_error and the summary's line say it, every failed key
// named with its error; empty when none failed.
std::string foreignKeyFailureText(const ForeignKeyOutcome& outcome);

}  // namespace qb::cli
