#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "db/error.h"
#include "db/mysql.h"

namespace qb::cli {

// What became of the foreign keys sent once every table was done.
struct ForeignKeyOutcome {
  size_t sent = 0;
  size_t failed = 0;
  std::optional<DbError> firstError;
  std::string firstFailed;  // the first line of the first statement that failed
};

// Sends each statement of the tables' foreign-key texts on its own. MySQL commits each ALTER TABLE
// as it runs it, so one refused key (a referenced table that is not there, rows without a parent)
// must not hold back the others; every failure is counted and the first one kept. Stops early only
// when the connection is gone.
ForeignKeyOutcome applyForeignKeys(MyConnection& target, const std::vector<std::string>& texts);

// Each key of the texts as "`fk` on `table`" (a statement of another form by its first line).
std::vector<std::string> foreignKeyNames(const std::vector<std::string>& texts);

// The outcome as the report's constraints_error and the summary's line say it; empty when none failed.
std::string foreignKeyFailureText(const ForeignKeyOutcome& outcome);

}  // namespace qb::cli
