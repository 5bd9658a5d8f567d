#include "engine/table_conversion.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "convert/foreign_key_script.h"
#include "convert/index_script.h"
#include "convert/table_script.h"
#include "copy/row_copy.h"
#include "db/transaction.h"
#include "engine/auto_increment.h"
#include "engine/missing_keys.h"
#include "engine/planning.h"
#include "engine/split_copy.h"

namespace qb {

namespace {

// Drops the table when the script will create it anew, empties it otherwise.
// A parent table that an earlier run's foreign keys refer to can only be dropped with the checks
// off; CASCADE means nothing to MySQL. The referring tables of the run are dropped and created again
// too, and their keys come back once every table is there. A table that is not there yet is no
// failure (IF EXISTS, so a script of the statements runs on an empty database too); a drop that
// fails all the same ends the step silently, unless the account may not drop it.
// A table is emptied, and refilled, with the checks off too: keys between the run's tables would
// refuse the DELETE of a parent (1451) or the rows of a child copied before its parent (1452), and
// the run refills every one of them from one source. A DELETE that fails fails the table. --check
// names the tables outside the run whose keys this could leave pointing nowhere.
// MySQL's "command denied to user for table".
constexpr long kAccessDenied = 1142;
constexpr const char* kChecksOff = "SET foreign_key_checks = 0;\r\n";
constexpr const char* kChecksOn = "SET foreign_key_checks = 1";
constexpr const char* kChecksOffOne = "SET foreign_key_checks = 0";
// Up to this many rows a table is created with its indexes, which its rows then fill as they come:
// cheaper than one more statement and a pass over the rows; a larger table gets them after its rows,
// built in one sorted pass.
constexpr int32_t kIndexedWhileFilledRows = 1000;
// MySQL's own number for a key over a column the table lacks (ER_KEY_COLUMN_DOES_NOT_EXITS).
constexpr long kKeyColumnMissing = 1072;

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
  // Sent one statement at a time, as the session takes them while a table converts.
  if (!drop) {
    checks.arm();
    cnnTarget.execute(kChecksOffOne);
    cnnTarget.execute("DELETE FROM " + quoted(normalisedName));
    return;
  }
  try {
    cnnTarget.execute(kChecksOffOne);
    cnnTarget.execute("DROP TABLE IF EXISTS " + quoted(normalisedName) + " CASCADE");
    cnnTarget.execute(kChecksOn);
  } catch (const DbError& e) {
    // The checks go back on whatever failed; a refused DROP is the table's failure, not the CREATE
    // that would follow it.
    cnnTarget.execute(kChecksOn);
    if (e.number() == kAccessDenied) throw;
  }
}

// Runs the table script, a statement at a time. In create mode its first statement creates the
// table; when a later one fails (most often a key the server refuses) the table this run created is
// dropped again rather than left behind without its key. In add-column mode each of the first
// statements adds a column, committed at once: `completed` counts the statements that ran before a
// failure.
void runTableScript(MyConnection& cnnTarget, const std::vector<std::string>& statements, const std::string& table,
                    bool createsTable, size_t& completed) {
  completed = 0;
  for (const std::string& statement : statements) {
    try {
      cnnTarget.execute(statement);
    } catch (const DbError&) {
      if (createsTable && completed > 0) {
        try {
          cnnTarget.execute("DROP TABLE " + quoted(table));
        } catch (const DbError&) {
          // The script's own failure is the one to report.
        }
      }
      throw;
    }
    ++completed;
  }
  completed = SIZE_MAX;
}

// A failure of one index, named: several indexes go in one statement, whose error names none.
DbError indexFailure(const DbError& e, const std::string& index) {
  return DbError(e.number(), "index " + quoted(index) + ": " + e.description(), e.sqlstate());
}

// Sends each index on its own; the first that fails is named in the table's error.
void sendEachIndex(MyConnection& cnnTarget, const std::vector<const IndexStatement*>& indexes) {
  for (const IndexStatement* index : indexes) {
    try {
      cnnTarget.execute(index->statement);
    } catch (const DbError& e) {
      throw indexFailure(e, index->name);
    }
  }
}

// The table's indexes after its rows: those over plain columns in one ALTER TABLE, which builds them
// in one pass over the table (several statements each rebuild it), the expression ones each on
// its own. When the ALTER fails, each index is sent alone, so that the failing one is named.
void sendIndexes(MyConnection& cnnTarget, const std::string& table, const std::vector<IndexStatement>& indexes,
                 bool plainOnesSent) {
  std::vector<const IndexStatement*> plain, expression;
  for (const IndexStatement& index : indexes) (index.clause.empty() ? expression : plain).push_back(&index);
  if (plainOnesSent) plain.clear();
  if (plain.size() == 1) {
    sendEachIndex(cnnTarget, plain);
  } else if (!plain.empty()) {
    std::string alter = "ALTER TABLE " + quoted(table);
    for (size_t i = 0; i < plain.size(); ++i) alter += (i ? ", ADD " : " ADD ") + plain[i]->clause;
    try {
      cnnTarget.execute(alter);
    } catch (const DbError& e) {
      if (!cnnTarget.isOpen() || connectionLost(e.number())) throw;
      sendEachIndex(cnnTarget, plain);
    }
  }
  sendEachIndex(cnnTarget, expression);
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

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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
  void rowsStored(uint64_t count) override { inner_.rowsStored(count); }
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
  bool splitBegun = false;  // ranges of the table may have committed
  bool created = false;
  // Committed ranges are no table: one that failed is dropped or emptied, and so is a stopped one
  // unless the state table keeps its ranges for --resume.
  const auto clearRanges = [&](bool stopped) {
    if (splitBegun && !(stopped && conversion.recordsRanges()))
      clearSplitTable(cnnTarget, outcome.targetName, created);
  };
  const auto undoAddedColumns = [&] {
    if (outcome.plan && addColumns)
      dropAddedColumns(cnnTarget, outcome.plan->names, std::min(scriptRun, outcome.plan->source.columns.size()));
  };
  // The statements built from the source's catalogue go one at a time: a slip in translating its
  // text can never add a statement of its own.
  std::optional<SingleStatements> single;
  try {
    if (conversion.sendToTarget()) single.emplace(cnnTarget);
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
    conversion.planned(plan);
    const bool send = conversion.sendToTarget();
    // Add-column mode over a source table without columns has nothing to send; the server would
    // answer an empty text with an error.
    const bool creates = send && conversion.createSchema() && !addColumns;
    created = creates;
    std::vector<IndexStatement> indexes = indexStatements(source, names, plan.design, &plan.carried);
    const bool sendsIndexes = send && conversion.sendIndexes();
    // A table that is there already gets only what it lacks; one that cannot be completed is
    // refused before its rows are touched.
    std::optional<std::string> missingPrimaryKey;
    if (sendsIndexes && !creates) {
      HeldKeys held = std::move(readHeldKeys(cnnTarget, names.table)[lowerCase(names.table)]);
      if (addColumns)
        for (const std::string& column : names.columns) held.columns.insert(lowerCase(column));
      MissingKeys missing = missingKeys(plan, held);
      if (!missing.cannot.empty()) throw DbError(kKeyColumnMissing, missing.cannot.front());
      // The add-column script adds the primary key itself.
      if (!addColumns) missingPrimaryKey = missing.primaryKey;
      indexes = std::move(missing.indexes);
    }
    eraseTable(cnnTarget, conversion, names.table, checks);
    // The indexes over plain columns come with a table created empty or filled with few rows.
    bool indexedWithTable = creates && sendsIndexes && (!conversion.copyRows() || pTotal <= kIndexedWhileFilledRows);
    std::vector<std::string> keys;
    if (indexedWithTable)
      for (const IndexStatement& index : indexes)
        if (!index.clause.empty()) keys.push_back(index.clause);
    indexedWithTable = indexedWithTable && !keys.empty();
    if (send && conversion.createSchema() && !script.empty()) {
      const std::vector<std::string> statements = tableStatements(source, names, plan.design, addColumns, &plan.carried, keys);
      try {
        runTableScript(cnnTarget, statements, names.table, !addColumns, scriptRun);
      } catch (const DbError& e) {
        // Refused with its indexes: created without them, so that the failing index is named.
        if (!indexedWithTable || scriptRun > 0 || connectionLost(e.number())) throw;
        indexedWithTable = false;
        runTableScript(cnnTarget, tableStatements(source, names, plan.design, addColumns, &plan.carried), names.table,
                       !addColumns, scriptRun);
      }
    }
    // Before the rows, which InnoDB orders by it.
    if (missingPrimaryKey) cnnTarget.execute(*missingPrimaryKey);
    std::optional<RangesCopied> split;
    if (send && conversion.copyRows()) {
      const auto start = std::chrono::steady_clock::now();
      split = conversion.copyInRanges(cnnSource, cnnTarget, plan, splitBegun);
      if (split) {
        outcome.rowsCopied = split->rows;
        outcome.rowPath = split->path;
      } else {
        CountingProgress progress(conversion);
        outcome.rowPath = CopyRows(cnnSource, copy, copyTableOf(plan), pTotal, progress);
        outcome.rowsCopied = progress.count();
      }
      // A table created here carries its counter in CREATE TABLE.
      if (!creates) CarryAutoIncrement(cnnTarget, plan);
      outcome.copySeconds = secondsSince(start);
    }
    const std::string indexScript = WriteIndexScript(source, names, plan.design, &plan.carried);
    if (!indexScript.empty()) {
      conversion.statement(StatementRole::Index, indexScript);
      if (sendsIndexes) {
        const auto start = std::chrono::steady_clock::now();
        sendIndexes(cnnTarget, names.table, indexes, indexedWithTable);
        outcome.indexSeconds = secondsSince(start);
      }
    }
    // A split table is complete only now, with its last range and its indexes.
    if (split) {
      conversion.rowsStored(split->rows);
      conversion.rowsRead(static_cast<int64_t>(split->rows));
    }
    const std::string constraints = WriteForeignKeyScript(source, names, &plan.carried);
    if (!constraints.empty()) conversion.statement(StatementRole::Constraint, constraints);
    outcome.ok = true;
  } catch (const DbError& e) {
    conversion.failed(e);
    copy.rollback();
    clearRanges(false);
    undoAddedColumns();
  } catch (const RunStopped&) {
    try {
      copy.rollback();
    } catch (const DbError&) {
      // The stop is what the caller hears of; a session that cannot roll back is gone.
    }
    clearRanges(true);
    undoAddedColumns();
    throw;
  }
  return outcome;
}

}  // namespace qb
