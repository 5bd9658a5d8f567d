#include "window/run.h"

#include <cstdint>
#include <limits>
#include <optional>

#include "db/error.h"
#include "db/mysql.h"
#include "engine/run_session.h"
#include "engine/table_conversion.h"

namespace qb {

namespace {

// The listed count as the bar's total: a row whose count failed cannot be converted, nor one past
// the bar's signed 32-bit range.
int32_t progressTotal(const std::optional<int64_t>& rows) {
  if (!rows) throw errorFor(err::kTypeMismatch);
  if (*rows < std::numeric_limits<int32_t>::min() || *rows > std::numeric_limits<int32_t>::max())
    throw errorFor(err::kOverflow);
  return static_cast<int32_t>(*rows);
}

// The window's side of one table: the check boxes, the two script areas and the failure box.
class WindowTable final : public TableConversion {
 public:
  explicit WindowTable(ConversionPort& port) : port_(port) {}

  bool createSchema() const override { return port_.schemaChecked(); }
  bool addColumns() const override { return port_.addColumnsChecked(); }
  bool erase() const override { return port_.eraseChecked(); }
  bool copyRows() const override { return port_.copyChecked(); }
  // The index statements wait in their area for "4:Apply Indexes".
  bool sendIndexes() const override { return false; }
  bool sendToTarget() const override { return true; }
  // The window keeps the mapping and names it always had.
  Conventions conventions() const override { return {}; }
  void statement(StatementRole role, const std::string& text) override {
    if (role == StatementRole::Schema) port_.appendSchemaText("\r\n" + text);
    if (role == StatementRole::Index) port_.appendIndexText(text);
    if (role == StatementRole::Constraint) port_.appendConstraintText(text);
  }
  void failed(const DbError& e) override {
    // A lost destination ends the run, which shows it once for every table it fails.
    if (!connectionLost(e.number())) showFailure(port_, e);
  }
  void setProgress(int value) override { port_.setProgress(value); }
  void yield() override { port_.yield(); }
  bool stopRequested() const override { return port_.stopRequested(); }

 private:
  ConversionPort& port_;
};

// The window's side of the run: the list, read afresh at every row (selections may change during a
// table's yields), and each row's status.
class WindowRun final : public SessionObserver {
 public:
  explicit WindowRun(ConversionPort& port) : port_(port), table_(port) {}

  std::optional<RunTable> next() override {
    for (; row_ < port_.tableRowCount(); ++row_) {
      if (!port_.tableSelected(row_)) continue;
      std::string name = port_.listedTable(row_).name;
      // Names beginning with "~" are scratch tables of a desktop database; the row says it was left out.
      if (name.starts_with('~')) {
        port_.setTableStatus(row_, "Skipped");
        continue;
      }
      // The source is read under its listed name; only the destination uses the normalised ones.
      return RunTable{static_cast<size_t>(row_++), TableRef::listed(std::move(name))};
    }
    return std::nullopt;
  }

  bool stopAsked() const override { return port_.stopRequested(); }

  TableStart started(size_t, const RunTable& table, const TableResult&) override {
    const int row = static_cast<int>(table.position);
    port_.setTableStatus(row, "Processing...");
    port_.scrollToTable(row);
    return {table_, progressTotal(port_.listedTable(row).rows)};
  }

  void ended(size_t, const RunTable& table, const TableEnding& ending, TableResult&) override {
    // A stopped table keeps "Processing...": the run ends quietly.
    if (ending.end == TableEnd::Stopped) return;
    // Its row keeps "Processing..." too; the button's handler shows the failure.
    if (ending.rollbackFailed) throw *ending.error;
    const int row = static_cast<int>(table.position);
    port_.setTableStatus(row, ending.error ? errorTitle("Error ", ending.error->number()) : "Ok!");
    port_.setProgress(0);
  }

  // What the run's tables and their schemas hold that was not converted, as `--` lines at the end of
  // "SQL Schema:", closed by their count. Returns the count ("" for none).
  std::string writeLeftBehind(const std::vector<LeftBehind>& all) {
    const std::string count = leftBehindCount(all);
    if (count.empty()) return count;
    std::string text = "\r\n";
    for (const LeftBehind& item : all) text += leftBehindComment(item);
    port_.appendSchemaText(text + "-- not converted: " + count + "\r\n");
    return count;
  }

  // Once the destination is gone every table still to come fails with its error, untried.
  void unreached(const RunTable& table, const DbError& lost, const TableResult&) override {
    port_.setTableStatus(static_cast<int>(table.position), errorTitle("Error ", lost.number()));
  }

 private:
  ConversionPort& port_;
  WindowTable table_;
  int row_ = 0;
};

bool anySelected(const ConversionPort& port) {
  for (int row = 0; row < port.tableRowCount(); ++row)
    if (port.tableSelected(row)) return true;
  return false;
}

// What a "2:Convert" without its connections says once, in place of a closed connection's error on
// every row: a "1:List Tables" that failed leaves them closed.
std::string notConnectedText(bool source, bool target) {
  const char* which = !source && !target ? "Neither server is" : !target ? "The destination is not" : "The source is not";
  return std::string(which) + " connected: \"1:List Tables\" connects to both servers and lists the tables.";
}

}  // namespace

void RunConversion(PgConnection& cnnSource, MyConnection& cnnTarget, ConversionPort& port) {
  if ((!cnnSource.isOpen() || !cnnTarget.isOpen()) && anySelected(port)) {
    port.showMessage(notConnectedText(cnnSource.isOpen(), cnnTarget.isOpen()), kAppTitle, MessageIcon::Exclamation);
    return;
  }
  port.setPointer(Pointer::Hourglass);
  try {
    const std::string left = ProcessTables(cnnSource, cnnTarget, port);
    port.showMessage(left.empty() ? "Done" : "Done\n\nNot converted: " + left + " (listed at the end of \"SQL Schema:\")",
                     kAppTitle, MessageIcon::Information);
  } catch (const DbError& e) {
    showFailure(port, e);
  } catch (const RunStopped&) {
  }
  port.setPointer(Pointer::Default);
}

std::string ProcessTables(PgConnection& cnnSource, MyConnection& cnnTarget, ConversionPort& port) {
  WindowRun run(port);
  // The command line's session on the window's one pair: every table from the same moment of the
  // source, then what its schemas leave behind (a source that cannot list its schemas' objects
  // leaves those out: the tables are done). The window's own areas take the index statements and
  // the foreign keys, which wait for their buttons.
  RunSettings settings;
  settings.indexes = Disposition::None;
  settings.constraints = Disposition::None;
  settings.conventions = {};
  // The rows selected as the run begins are locked for reading at its snapshot; one selected later
  // is read unlocked.
  for (int row = 0; row < port.tableRowCount(); ++row)
    if (port.tableSelected(row) && !port.listedTable(row).name.starts_with('~'))
      settings.lockTables.push_back(TableRef::listed(port.listedTable(row).name));
  settings.lockWaitSeconds = 600;  // as the command line's default --timeout
  std::vector<TableResult> results;
  RunRecord record;
  RunSession session(settings, {{cnnSource, cnnTarget}}, results, record);
  RunSummary summary;
  try {
    summary = session.run(run);
  } catch (const SnapshotUnavailable& e) {
    throw e.error;
  }
  const std::string left = summary.stopped ? "" : run.writeLeftBehind(allLeftBehind(results, record));
  // The run's one report of the loss, in place of "Done".
  if (summary.lost) throw *summary.lost;
  if (summary.stopped) throw RunStopped{};
  return left;
}

}  // namespace qb
