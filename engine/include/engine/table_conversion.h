#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "convert/table_plan.h"
#include "copy/path.h"
#include "copy/progress.h"
#include "db/error.h"
#include "db/mysql.h"
#include "db/pg.h"
#include "db/source_table.h"

namespace qb {

// A table's rows copied in ranges: how many it holds, and how the ranges copied this run went
// (none when every range was kept from an earlier run).
struct RangesCopied {
  uint64_t rows = 0;
  std::optional<CopyPath> path;
};

}  // namespace qb

namespace qb {

// The statements of one table, in the order they would be sent.
// Constraint statements (foreign keys) are never sent with the table: they wait until every table
// they join is there.
enum class StatementRole { Erase, Schema, Index, Constraint };

// Whoever converts a table: the window through its check boxes and text areas, the command line
// through its settings. Each answer is asked for when its step begins.
class TableConversion : public CopyProgress {
 public:
  virtual bool createSchema() const = 0;  // run the table script
  virtual bool addColumns() const = 0;    // the script adds columns to a table that is there
  virtual bool erase() const = 0;         // drop (with createSchema) or empty the table first
  virtual bool copyRows() const = 0;
  virtual bool sendIndexes() const = 0;   // run the index statements after the rows
  // False for a dry run: every statement goes to statement() and none to the destination.
  virtual bool sendToTarget() const = 0;
  // Every statement of the table, sent or not. The erase statement is written even though its
  // failure is ignored.
  virtual void statement(StatementRole role, const std::string& text) = 0;
  // A failure that ends the table, told while the copy transaction is still open.
  virtual void failed(const DbError& error) = 0;
  // What the plan maps and names by: every door says, so none falls back on another's by mistake.
  virtual Conventions conventions() const = 0;
  // The plan is read, before anything is sent for the table: the answers above may change with it
  // (a run that records its progress resumes by it).
  virtual void planned(const TablePlan& /*plan*/) {}
  // A large table's rows copied in ranges, each committed on its own, by the run's sessions; none:
  // the table is copied whole in the copy's transaction. `begun` is set once a range may have
  // committed. Throws DbError, RunStopped, once no range of the table is in flight any more.
  virtual std::optional<RangesCopied> copyInRanges(PgConnection& /*source*/, MyConnection& /*target*/,
                                                   const TablePlan& /*plan*/, bool& /*begun*/) {
    return std::nullopt;
  }
  // The ranges an earlier run committed, by part name, with their rows: a resumed table's.
  virtual std::map<std::string, uint64_t> rangesDone() const { return {}; }
  // A range's rows are stored in its transaction on `target`, not committed yet. Called on the
  // thread of whichever worker copies the range.
  virtual void rangeStored(MyConnection& /*target*/, const std::string& /*part*/, uint64_t /*rows*/) {}
  // The state table records the ranges: a stopped table keeps those that committed for --resume.
  virtual bool recordsRanges() const { return false; }
};

struct TableOutcome {
  bool ok = false;
  std::string targetName;  // empty when the table failed before its name was known
  std::optional<TablePlan> plan;  // what the table was converted by, once it was read
  uint64_t rowsCopied = 0;
  std::optional<CopyPath> rowPath;  // how the rows went; none when no copy ran
  double copySeconds = 0;   // the row copy, its counter included
  double indexSeconds = 0;  // the index statements after the rows
};

// One table, read once from the source: script, yield, erase (failures ignored), schema, row copy,
// indexes. A failure is told to failed() and then an open copy transaction is rolled back. Throws
// only when that rollback fails, or RunStopped (after rolling back).
TableOutcome ConvertTable(PgConnection& cnnSource, MyConnection& cnnTarget, TableConversion& conversion,
                          const TableRef& sourceTable, int32_t pTotal);

}  // namespace qb
