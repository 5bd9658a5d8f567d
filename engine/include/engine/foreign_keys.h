#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "convert/foreign_key_script.h"
#include "db/error.h"
#include "db/mysql.h"

namespace qb {

// The foreign keys of one converted table, as data until they are sent or written.
struct TableKeys {
  std::string table;  // the destination table they are added to
  std::vector<ForeignKeyStatement> keys;
};

// What became of the foreign keys sent once every table was done.
struct ForeignKeyOutcome {
  size_t sent = 0;
  // Every key that failed: "`fk` on `table`", and the server's error.
  std::vector<std::pair<std::string, DbError>> failures;
  size_t failed() const { return failures.size(); }
};

// Sends each key on its own. MySQL commits each ALTER TABLE as it runs it, so one refused key (rows
// without a parent, say) must not hold back the others; every failure is kept. Stops early only
// when the connection is gone. `rowsThere` false: the run copied no rows, and the keys go in with
// the checks of rows off.
ForeignKeyOutcome applyForeignKeys(MyConnection& target, const std::vector<TableKeys>& tables, bool rowsThere = true);

// Each key as "`fk` on `table`".
std::vector<std::string> foreignKeyNames(const std::vector<TableKeys>& tables);

// Every key's statement, one after the other, as a script holds them.
std::string foreignKeyText(const std::vector<TableKeys>& tables);

// The outcome as the report's constraints_error and the summary's line say it, every failed key
// named with its error; empty when none failed.
std::string foreignKeyFailureText(const ForeignKeyOutcome& outcome);

}  // namespace qb
