#include "engine/table_conversion.h"

#include <algorithm>
#include <cstdint>

#include "convert/foreign_key_script.h"
#include "convert/index_script.h"
#include "convert/table_script.h"
#include "copy/row_copy.h"
#include "db/transaction.h"
#include "engine/auto_increment.h"
#include "engine/planning.h"

namespace qb {

namespace {

// Drops the table when the script will create it anew, empties it otherwise.
// A parent table that an earlier run's foreign keys refer to can only be dropped with the checks
// off; CASCADE means nothing to MySQL. The referring tables of the run are dropped and created again
// too, and their keys come back once every table is there. A table that is not there yet is no
// failure (IF EXISTS, so a script of the statements runs on an empty database too); a drop that
// fails all the same ends the step silently.
// A table is emptied, and refilled, with the checks off too: keys between the run's tables would
// refuse the DELETE of a parent (1451) or the rows of a child copied before its parent (1452), and
// the run refills every one of them from one source. A DELETE that fails fails the table. --check
// names the tables outside the run whose keys this could leave pointing nowhere.
constexpr const char* kChecksOff = "SET foreign_key_checks = 0;\r\n";
constexpr const char* kChecksOn = "SET foreign_key_checks = 1";

// Puts the session's foreign-key checks back on when the table is done, however it ends.
class ChecksBackOn {
 public:
  explicit ChecksBackOn(MyConnection& cnn) : cnn_(cnn) {}
  ChecksBackOn(const ChecksBackOn&) = delete;
  ChecksBackOn& operator=(const ChecksBackOn&) = delete;
  ~ChecksBackOn() {
    if (!off_ || !cnn_.isOpen()) return;
    try {
      cnn_.execute(kChecksOn);
    } catch (const DbError&) {
      // A session that cannot take it is gone; the table's own outcome is the one to report.
    }
  }
  void arm() { off_ = true; }

 private:
  MyConnection& cnn_;
  bool off_ = false;
};

void eraseTable(MyConnection& cnnTarget, TableConversion& conversion, const std::string& normalisedName,
                ChecksBackOn& checks) {
  if (!conversion.erase()) return;
  const bool drop = conversion.createSchema();
  const std::string command = drop ? kChecksOff + ("DROP TABLE IF EXISTS " + quoted(normalisedName) + " CASCADE;\r\n") + kChecksOn
                                   : kChecksOff + ("DELETE FROM " + quoted(normalisedName) + " ");
  conversion.statement(StatementRole::Erase, command);
  if (!conversion.sendToTarget()) return;
  if (!drop) {
    checks.arm();
    cnnTarget.execute(command);
    return;
  }
  try {
    cnnTarget.execute(command);
  } catch (const DbError&) {
    // The checks go back on whatever failed.
    cnnTarget.execute(kChecksOn);
  }
}

// Runs the table script. In create mode its first statement creates the table; when a later one
// fails (most often a key the server refuses) the table this run created is dropped again rather
// than left behind without its key. In add-column mode each of the first statements adds a column,
// committed at once: `completed` counts the statements that ran before a failure.
void runTableScript(MyConnection& cnnTarget, const std::string& script, const std::string& table, bool createsTable,
                    size_t& completed) {
  try {
    cnnTarget.execute(script);
    completed = SIZE_MAX;
  } catch (const StatementError& e) {
    completed = e.statement() - 1;
    if (createsTable && e.statement() > 1) {
      try {
        cnnTarget.execute("DROP TABLE " + quoted(table));
      } catch (const DbError&) {
        // The script's own failure is the one to report.
      }
    }
    throw;
  }
}

// A table that fails in add-column mode loses the columns this run added to it, so it is left as it
// was found. Sent after the copy's rollback: ALTER TABLE commits what is open. The table's own
// failure is the one to report.
void dropAddedColumns(MyConnection& cnnTarget, const DestinationNames& names, size_t added) noexcept {
  if (added == 0 || !cnnTarget.isOpen()) return;
  std::string sql = "ALTER TABLE " + quoted(names.table);
  for (size_t i = 0; i < added && i < names.columns.size(); ++i)
    sql += (i ? ", DROP COLUMN " : " DROP COLUMN ") + quoted(names.columns[i]);
  try {
    cnnTarget.execute(sql);
  } catch (const DbError&) {
  }
}

// Passes the copy's progress on and keeps the last row count it told.
class CountingProgress final : public CopyProgress {
 public:
  explicit CountingProgress(CopyProgress& inner) : inner_(inner) {}
  void setProgress(int value) override { inner_.setProgress(value); }
  void yield() override { inner_.yield(); }
  bool stopRequested() const override { return inner_.stopRequested(); }
  void rowsRead(int64_t count) override {
    count_ = count;
    inner_.rowsRead(count);
  }
  uint64_t count() const { return static_cast<uint64_t>(count_); }

 private:
  CopyProgress& inner_;
  int64_t count_ = 0;
};

}  // namespace

TableOutcome ConvertTable(PgConnection& cnnSource, MyConnection& cnnTarget, TableConversion& conversion,
                          const TableRef& sourceTable, int32_t pTotal) {
  TableOutcome outcome;
  // Outlives the handlers below, which tell the failure while the copy's rows are still pending and
  // only then roll back.
  ChecksBackOn checks(cnnTarget);
  MyTransaction copy(cnnTarget);
  bool addColumns = false;
  size_t scriptRun = 0;  // statements of the script that ran: in add-column mode, the columns added
  const auto undoAddedColumns = [&] {
    if (outcome.plan && addColumns)
      dropAddedColumns(cnnTarget, outcome.plan->names, std::min(scriptRun, outcome.plan->source.columns.size()));
  };
  try {
    outcome.plan = readTablePlan(cnnSource, sourceTable, destinationOf(cnnTarget, conversion.conventions()));
    const TablePlan& plan = *outcome.plan;
    const SourceTable& source = plan.source;
    const DestinationNames& names = plan.names;
    outcome.targetName = names.table;
    addColumns = conversion.addColumns();
    const std::string script = BuildTableScript(source, names, plan.design, addColumns, &plan.carried);
    conversion.statement(StatementRole::Schema, script);
    conversion.yield();
    if (conversion.stopRequested()) throw RunStopped{};
    eraseTable(cnnTarget, conversion, names.table, checks);
    const bool send = conversion.sendToTarget();
    // Add-column mode over a source table without columns has nothing to send; the server would
    // answer an empty text with an error.
    const bool creates = send && conversion.createSchema() && !addColumns;
    if (send && conversion.createSchema() && !script.empty())
      runTableScript(cnnTarget, script, names.table, !addColumns, scriptRun);
    if (send && conversion.copyRows()) {
      CountingProgress progress(conversion);
      CopyRows(cnnSource, copy, copyTableOf(plan), pTotal, progress);
      outcome.rowsCopied = progress.count();
      // A table created here carries its counter in CREATE TABLE.
      if (!creates) CarryAutoIncrement(cnnTarget, plan);
    }
    const std::string indexes = WriteIndexScript(source, names, plan.design, &plan.carried);
    if (!indexes.empty()) {
      conversion.statement(StatementRole::Index, indexes);
      if (send && conversion.sendIndexes()) cnnTarget.execute(indexes);
    }
    const std::string constraints = WriteForeignKeyScript(source, names);
    if (!constraints.empty()) conversion.statement(StatementRole::Constraint, constraints);
    outcome.ok = true;
  } catch (const DbError& e) {
    conversion.failed(e);
    copy.rollback();
    undoAddedColumns();
  } catch (const RunStopped&) {
    try {
      copy.rollback();
    } catch (const DbError&) {
      // The stop is what the caller hears of; a session that cannot roll back is gone.
    }
    undoAddedColumns();
    throw;
  }
  return outcome;
}

}  // namespace qb
