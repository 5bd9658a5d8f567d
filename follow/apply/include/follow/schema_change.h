#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "convert/table_plan.h"
#include "db/mysql.h"
#include "db/pg.h"
#include "follow/followed_table.h"
#include "follow/pgoutput.h"
#include "types/my_type.h"

namespace qb::follow {

// A destination column as information_schema describes it.
struct DestinationColumn {
  std::string name;
  std::string dataType;    // DATA_TYPE, lower case: "decimal", "varchar"
  std::string columnType;  // COLUMN_TYPE: "decimal(10,2)", "int(11) unsigned"
  int64_t length = 0;      // characters of char and varchar, bytes of binary and varbinary
  int precision = 0;       // decimal
  int scale = 0;
  int fraction = 0;        // digits of a second, time and datetime
  bool ascii = false;
};

// The destination table's columns in their order; none when it has no such table. Throws DbError.
std::vector<DestinationColumn> destinationColumns(MyConnection& target, const std::string& table);

// What a column of the type a plan wants makes of the values the destination column holds.
enum class Fit {
  Same,      // nothing to do
  Wider,     // holds every value the column holds: MODIFY COLUMN loses nothing
  Narrower,  // the destination column holds every value of the type wanted
  Other,     // neither: some value would change
};
Fit fitOf(const DestinationColumn& present, const MyType& wanted);

// The plan's columns the follow applies: those the destination has, generated ones aside (the
// stream sends none).
std::vector<size_t> followedColumns(const TablePlan& plan, const std::vector<DestinationColumn>& present);

// What the destination needs for a followed table whose plan was read again.
struct TableChange {
  std::vector<std::string> statements;  // ALTER TABLE, each committed by the destination as it runs
  std::vector<std::string> notes;       // one line each, for the log
  // Added columns (in now.source.columns) whose rows already there take the source's values: their
  // default is computed per row on the source, or has no form the destination takes.
  std::vector<size_t> fills;
};

// With `relation` (a shape the stream sent that the follow did not know): a column it adds is added,
// a type it changed is widened where the destination column cannot hold the new type's values.
// Without (the follow starting): only types the destination column is narrower than are widened.
// Throws DbError naming the table and column for a followed column dropped or renamed, and for a
// type change that neither widens nor narrows the destination column.
TableChange tableChange(const FollowedTable& before, const TablePlan& now,
                        const std::vector<DestinationColumn>& present, const Relation* relation);

// Whether the rows already there when the column was added hold values of the source's that the
// destination's default would not give them: a default the source computed per row (volatile), one
// the destination computes itself (now() as CURRENT_TIMESTAMP, at another moment), or one it does
// not take. The rows already on the destination then take the source's values by key.
bool rowsHoldOwnDefault(PgConnection& source, const TablePlan& plan, size_t column);

// Sets the column's value of every destination row from the source's row of the same key, in one
// destination transaction. Returns the rows read; throws DbError(err::kNoCurrentRow) for a table
// without a key, and DbError for a value the destination cannot hold or a lost server.
uint64_t fillFromSource(PgConnection& source, MyConnection& target, const FollowedTable& table, size_t column);

}  // namespace qb::follow
