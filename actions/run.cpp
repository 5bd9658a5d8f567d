#include "actions/run.h"

#include <charconv>
#include <map>
#include <optional>

#include "convert/index_script.h"
#include "convert/names.h"
#include "convert/table_script.h"
#include "copy/plan.h"
#include "copy/row_copy.h"
#include "db/error.h"
#include "db/source_table.h"

namespace qb {

namespace {

// The "#" column as the signed 32-bit row count; surrounding blanks are allowed, nothing else.
int32_t rowCount(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) throw DbError(err::kTypeMismatch, "Type mismatch");
  const char* end = text.data() + text.find_last_not_of(" \t") + 1;
  int32_t value = 0;
  const auto [ptr, ec] = std::from_chars(text.data() + first, end, value);
  if (ec == std::errc::result_out_of_range && ptr == end) throw DbError(err::kOverflow, "Overflow");
  if (ec != std::errc() || ptr != end) throw DbError(err::kTypeMismatch, "Type mismatch");
  return value;
}

void yieldToWindow(ConversionPort& port) {
  port.yield();
  if (port.stopRequested()) throw RunStopped{};
}

// Drops the table when the script will create it anew, empties it otherwise. A failure (most often
// a table that is not there yet) is expected and ends the phase silently.
void eraseTable(MyConnection& cnnTarget, ConversionPort& port, const std::string& normalisedName) {
  if (!port.eraseChecked()) return;
  const std::string command = port.schemaChecked() ? "DROP TABLE " + quoted(normalisedName) + " CASCADE "
                                                   : "DELETE FROM " + quoted(normalisedName) + " ";
  try {
    cnnTarget.execute(command);
  } catch (const DbError&) {
  }
}

// The table's sequence. Returns the number of a failure it reported and handled, nothing on success.
std::optional<long> convertTable(PgConnection& cnnSource, MyConnection& cnnTarget, ConversionPort& port,
                                 const std::string& sTable, int32_t pTotal) {
  try {
    // The source is read under its listed name; only the destination uses the normalised ones.
    const SourceTable source = readSourceTable(cnnSource, TableRef::listed(sTable));
    const DestinationNames names = destinationNames(source);
    const std::string script = BuildTableScript(source, names, port.addColumnsChecked());
    port.appendSchemaText("\r\n" + script);
    yieldToWindow(port);
    eraseTable(cnnTarget, port, names.table);
    // Add-column mode over a source table without columns has nothing to send; the server would
    // answer an empty text with an error.
    if (port.schemaChecked() && !script.empty()) cnnTarget.execute(script);
    if (port.copyChecked()) CopyRows(cnnSource, cnnTarget, copyTableOf(source, names.table, names.columns), pTotal, port);
    const std::string indexes = WriteIndexScript(source, names);
    if (!indexes.empty()) port.appendIndexText(indexes);
    return std::nullopt;
  } catch (const DbError& e) {
    // The box comes first: the copy's rows are still pending while the user reads it.
    showFailure(port, e);
    if (cnnTarget.inTransaction()) cnnTarget.rollbackTrans();
    return e.number();
  } catch (const RunStopped&) {
    try {
      if (cnnTarget.inTransaction()) cnnTarget.rollbackTrans();
    } catch (const DbError&) {
      // The window is closing and takes the connection with it; the server discards the pending rows.
    }
    throw;
  }
}

// Which source table of this run each destination name belongs to. The first table to reach a name
// keeps it: a later one would drop, empty or fill the same destination table.
class ClaimedNames {
 public:
  // The source table that already took sTable's destination name, or nothing after taking it. A name
  // that cannot be converted is left to the table's own handler, which reports it.
  std::optional<std::string> claim(const std::string& sTable) {
    std::string name;
    try {
      name = convert(sTable);
    } catch (const DbError&) {
      return std::nullopt;
    }
    const auto [it, added] = owners_.emplace(std::move(name), sTable);
    if (added) return std::nullopt;
    return it->second;
  }

 private:
  std::map<std::string, std::string> owners_;
};

long reportTakenName(ConversionPort& port, const std::string& sTable, const std::string& owner) {
  const DbError e(err::kNameTaken, "Table \"" + sTable + "\" was not converted: its destination table " +
                                       quoted(convert(sTable)) + " belongs to table \"" + owner +
                                       "\" in this run, which stays as it is.");
  showFailure(port, e);
  return e.number();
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
  // The list is read afresh at every row: selections may change during a table's yields.
  for (int row = 0; row < port.tableRowCount(); ++row) {
    if (!port.tableSelected(row)) continue;
    const std::string sTable = port.tableName(row);
    // Names beginning with "~" are scratch tables of a desktop database; the row says it was left out.
    if (sTable.starts_with('~')) {
      port.setTableStatus(row, "Skipped");
      continue;
    }
    port.setTableStatus(row, "Processing...");
    port.scrollToTable(row);
    const int32_t pTotal = rowCount(port.tableCountText(row));
    const std::optional<std::string> owner = claimed.claim(sTable);
    const std::optional<long> failure = owner ? reportTakenName(port, sTable, *owner)
                                              : convertTable(cnnSource, cnnTarget, port, sTable, pTotal);
    port.setTableStatus(row, failure ? errorTitle("Error ", *failure) : "Ok!");
    port.setProgress(0);
  }
}

bool ProcessTable(PgConnection& cnnSource, MyConnection& cnnTarget, ConversionPort& port,
                  const std::string& sTable, int32_t pTotal) {
  return !convertTable(cnnSource, cnnTarget, port, sTable, pTotal);
}

}  // namespace qb
