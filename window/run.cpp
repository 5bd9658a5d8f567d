#include "window/run.h"

#include <charconv>
#include <optional>

#include "engine/claimed_names.h"
#include "engine/table_conversion.h"
#include "db/error.h"
#include "db/mysql.h"

namespace qb {

namespace {

// The "#" column as the signed 32-bit row count; surrounding blanks are allowed, nothing else.
int32_t rowCount(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) throw errorFor(err::kTypeMismatch);
  const char* end = text.data() + text.find_last_not_of(" \t") + 1;
  int32_t value = 0;
  const auto [ptr, ec] = std::from_chars(text.data() + first, end, value);
  if (ec == std::errc::result_out_of_range && ptr == end) throw errorFor(err::kOverflow);
  if (ec != std::errc() || ptr != end) throw errorFor(err::kTypeMismatch);
  return value;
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
  void statement(StatementRole role, const std::string& text) override {
    if (role == StatementRole::Schema) port_.appendSchemaText("\r\n" + text);
    if (role == StatementRole::Index) port_.appendIndexText(text);
    if (role == StatementRole::Constraint) port_.appendConstraintText(text);
  }
  void failed(const DbError& e) override {
    // A lost destination ends the run, which shows it once for every table it fails.
    if (!connectionLost(e.number())) showFailure(port_, e);
    failure_ = e;
  }
  void setProgress(int value) override { port_.setProgress(value); }
  void yield() override { port_.yield(); }
  bool stopRequested() const override { return port_.stopRequested(); }

  const std::optional<DbError>& failure() const { return failure_; }

 private:
  ConversionPort& port_;
  std::optional<DbError> failure_;
};

// The table's sequence. Returns the failure it handled, nothing on success.
std::optional<DbError> convertTable(PgConnection& cnnSource, MyConnection& cnnTarget, ConversionPort& port,
                                 const std::string& sTable, int32_t pTotal) {
  // The source is read under its listed name; only the destination uses the normalised ones.
  WindowTable table(port);
  ConvertTable(cnnSource, cnnTarget, table, TableRef::listed(sTable), pTotal);
  return table.failure();
}

}  // namespace

void RunConversion(PgConnection& cnnSource, MyConnection& cnnTarget, ConversionPort& port) {
  port.setPointer(Pointer::Hourglass);
  try {
    ProcessTables(cnnSource, cnnTarget, port);
    port.showMessage("Done", kAppTitle, MessageIcon::Information);
  } catch (const DbError& e) {
    showFailure(port, e);
  } catch (const RunStopped&) {
  }
  port.setPointer(Pointer::Default);
}

void ProcessTables(PgConnection& cnnSource, MyConnection& cnnTarget, ConversionPort& port) {
  ClaimedNames claimed;
  // Once the destination is gone every table still to come fails with its error, untried.
  std::optional<DbError> lost;
  // The list is read afresh at every row: selections may change during a table's yields.
  for (int row = 0; row < port.tableRowCount(); ++row) {
    if (!port.tableSelected(row)) continue;
    const std::string sTable = port.tableName(row);
    // Names beginning with "~" are scratch tables of a desktop database; the row says it was left out.
    if (sTable.starts_with('~')) {
      port.setTableStatus(row, "Skipped");
      continue;
    }
    if (lost) {
      port.setTableStatus(row, errorTitle("Error ", lost->number()));
      continue;
    }
    port.setTableStatus(row, "Processing...");
    port.scrollToTable(row);
    const int32_t pTotal = rowCount(port.tableCountText(row));
    std::optional<DbError> failure;
    if (const std::optional<DbError> taken = claimed.claim(sTable)) {
      showFailure(port, *taken);
      failure = taken;
    } else {
      failure = convertTable(cnnSource, cnnTarget, port, sTable, pTotal);
    }
    port.setTableStatus(row, failure ? errorTitle("Error ", failure->number()) : "Ok!");
    port.setProgress(0);
    if (failure && connectionLost(failure->number())) lost = failure;
  }
  // The run's one report of the loss, in place of "Done".
  if (lost) throw *lost;
}

bool ProcessTable(PgConnection& cnnSource, MyConnection& cnnTarget, ConversionPort& port,
                  const std::string& sTable, int32_t pTotal) {
  const std::optional<DbError> failure = convertTable(cnnSource, cnnTarget, port, sTable, pTotal);
  // Alone, the table is the whole run: a lost destination has its box here.
  if (failure && connectionLost(failure->number())) showFailure(port, *failure);
  return !failure;
}

}  // namespace qb
