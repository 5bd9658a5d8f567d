/*
 * Turns the outcome of a run into text tables for the terminal and a JSON report. Both views are
 * built from the same TableResult and RunRecord values, and statusName and verificationText word
 * both. The table functions fill rows of strings and leave widths and cutting to alignedTable,
 * while reportJson adds the run's tables to the fields from reportHead and serializes them through
 * reportText. reportedRun frames the run: it opens the report file before the body starts, stamps
 * the end time and exit status, and then asks for the report text, so that text can include both.
 */
#include "cli/report.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <iterator>

#include "cli/log_lines.h"
#include "cli/replacing_file.h"
#include "cli/report_json.h"
#include "cli/terminal_text.h"
#include "cli/text_layout.h"
#include "cli/usage_error.h"

namespace qb::cli {

namespace {

// Indexed by the numeric value of TableStatus, so the order here must follow the enum. The
// assertion below catches a missing or extra name, but not two that are swapped.
constexpr const char* kStatusNames[] = {"not started", "ok", "failed", "stopped", "scripted"};
static_assert(std::size(kStatusNames) == static_cast<size_t>(TableStatus::Scripted) + 1);

// Raised whenever a field changes meaning or goes, so that a reader of old reports can tell.
constexpr int kReportFormat = 1;

size_t width(const std::string& text) { return textColumns(text); }

std::string fixed(double value, int decimals) {
  // snprintf cuts the text at 63 characters instead of overrunning the buffer.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  return buf;
}

void pad(std::string& out, const std::string& text, size_t to, bool right) {
  const size_t w = width(text);
  // Text wider than the column gets no fill. Without the test, the unsigned subtraction would wrap
  // round and ask for an enormous string.
  const std::string fill(to > w ? to - w : 0, ' ');
  out += right ? fill + text : text + fill;
}

}  // namespace

const char* statusName(TableStatus status) { return kStatusNames[static_cast<int>(status)]; }

// A table with no measured time has a rate of 0, which avoids a division by zero. For example, 500
// rows in 2 seconds give 250.
double rowsPerSecond(const TableResult& r) { return r.seconds > 0 ? static_cast<double>(r.rowsWritten) / r.seconds : 0; }

// Picks the tables a quiet summary still shows, in their original order. A table that was compared
// but not copied stays NotStarted, so that status counts only when there is no verification. A
// table with status Ok is still picked when its comparison was not equal.
std::vector<TableResult> unsettled(const std::vector<TableResult>& results) {
  std::vector<TableResult> out;
  for (const TableResult& r : results) {
    const bool compared = r.verification.has_value();
    if (r.status == TableStatus::Failed || r.status == TableStatus::Stopped ||
        (r.status == TableStatus::NotStarted && !compared) || (compared && !r.verification->equal))
      out.push_back(r);
  }
  return out;
}

namespace {

// The fewest columns a cut table name keeps.
constexpr size_t kShortestName = 16;

// Columns aligned, numbers to the right, the last column unpadded. Within `columns` (0: no limit)
// the first column's names are cut with an ellipsis, so that a long name does not wrap the line.
std::string alignedTable(const std::vector<std::string>& header, std::vector<std::vector<std::string>> rows,
                         size_t columns) {
  // Done before anything is measured, so that the widths belong to the text that is printed. The
  // rows are a copy of the caller's, free to be changed here.
  for (auto& row : rows)
    for (std::string& cell : row) cell = terminalLine(cell);
  // Starts from the header, so a column is at least as wide as its title even with no rows. A row
  // must not have more cells than the header, because widths has one entry per title.
  std::vector<size_t> widths;
  for (const std::string& h : header) widths.push_back(width(h));
  for (const auto& row : rows)
    for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], width(row[i]));
  // With 80 columns and 50 taken by the other columns and their two-space gaps, names get 80 - 1 -
  // 50 = 29, leaving one column free at the end of the line. If the others take 70, the 9 left
  // over is below kShortestName, so names keep 16 and the line may be too long. Comparing before
  // subtracting keeps the unsigned result from wrapping round.
  if (columns > 0) {
    size_t others = 0;
    for (size_t i = 1; i < widths.size(); ++i) others += 2 + widths[i];
    const size_t room = std::max(kShortestName, columns - 1 > others ? columns - 1 - others : 0);
    if (widths[0] > room) {
      // Never narrower than the title, which is not cut itself.
      widths[0] = std::max(room, width(header[0]));
      for (auto& row : rows) row[0] = withEllipsis(row[0], widths[0]);
    }
  }
  auto line = [&](const std::vector<std::string>& cells) {
    std::string out;
    for (size_t i = 0; i < cells.size(); ++i) {
      if (i) out += "  ";
      if (i + 1 == cells.size())
        out += cells[i];  // the last column is unpadded
      else
        pad(out, cells[i], widths[i], i > 0);
    }
    return out + "\n";
  };
  std::string out = line(header);
  // Under the last column the dashes span the title only, since its cells are unpadded and may be
  // long.
  std::vector<std::string> rule;
  for (size_t i = 0; i < header.size(); ++i)
    rule.push_back(std::string(i + 1 == header.size() ? width(header[i]) : widths[i], '-'));
  out += line(rule);
  for (const auto& row : rows) out += line(row);
  return out;
}


// The order of the tests matters: a comparison that was stopped reads "stopped" even if it also
// carries an error.
const char* verdictName(const TableVerification& v) {
  if (v.stopped) return "stopped";
  if (v.error) return "failed";
  return v.equal ? "equal" : "differs";
}

Json verificationJson(const std::optional<TableVerification>& v) {
  // Null means that the table was not compared, which differs from a comparison that failed.
  if (!v) return nullptr;
  Json out = {{"result", verdictName(*v)}, {"text", verificationText(*v)}};
  // After an error only the verdict and its text are given, so a reader must not expect the row
  // counts or the definitions keys.
  if (v->error) return out;
  out["source_rows"] = v->sourceRows;
  out["target_rows"] = v->targetRows;
  if (v->difference) {
    out["column"] = v->difference->column;
    out["source_nulls"] = v->difference->sourceNulls;
    out["target_nulls"] = v->difference->targetNulls;
  }
  out["counted_only"] = v->countedOnly;
  // Rows and definitions are judged apart: with rowsEqual set and a non-empty definitions list,
  // rows read "equal" and definitions "differs". When definitions were not compared, an equal
  // verdict is enough for the rows.
  out["rows"] = v->rowsEqual || (v->equal && !v->definitions) ? "equal" : "differs";
  out["definitions"] = !v->definitions ? "not compared" : v->definitions->empty() ? "equal" : "differs";
  // The list is empty both when the definitions match and when they were not compared; the
  // "definitions" key tells the two apart.
  out["definition_differences"] = v->definitions ? *v->definitions : std::vector<std::string>{};
  return out;
}

// Seconds and rates to the millisecond: more digits would only be noise.
double milli(double value) { return std::round(value * 1000) / 1000; }

}  // namespace

std::string summaryTable(const std::vector<TableResult>& results, double wallSeconds, bool quiet, size_t columns) {
  const std::vector<std::string> header = {"table", "rows read", "rows written", "seconds", "rows/s", "status"};
  std::vector<std::vector<std::string>> rows;
  // Quiet shortens only the rows shown. The totals below still run over all the results.
  for (const TableResult& r : quiet ? unsettled(results) : results)
    rows.push_back({r.table, std::to_string(r.rowsRead), std::to_string(r.rowsWritten), fixed(r.seconds, 2),
                    fixed(rowsPerSecond(r), 0), statusName(r.status)});
  int64_t read = 0, written = 0;
  size_t byStatus[std::size(kStatusNames)] = {};
  for (const TableResult& r : results) {
    read += r.rowsRead;
    written += r.rowsWritten;
    ++byStatus[static_cast<size_t>(r.status)];
  }
  // In the order a reader looks for them: what went well, then what did not.
  constexpr TableStatus kOrder[] = {TableStatus::Ok, TableStatus::Scripted, TableStatus::Failed, TableStatus::Stopped,
                                    TableStatus::NotStarted};
  // Builds text such as "3 ok, 1 failed", skipping statuses with no tables. A status added to the
  // enum must be added to kOrder as well, or its tables would be missing from this cell.
  std::string tables;
  for (TableStatus status : kOrder)
    if (const size_t n = byStatus[static_cast<size_t>(status)])
      tables += (tables.empty() ? "" : ", ") + std::to_string(n) + " " + statusName(status);
  // The total uses the wall time of the run, not the sum of the table times, so tables copied side
  // by side are not counted twice. 1000 rows in 4 seconds show as 250 rows/s.
  rows.push_back({"total", std::to_string(read), std::to_string(written), fixed(wallSeconds, 2),
                  fixed(wallSeconds > 0 ? static_cast<double>(written) / wallSeconds : 0, 0), tables});
  return alignedTable(header, rows, columns) + failureList(results);
}

// Gives at most two lines, one for changes and one for what was not converted, each ending in a
// newline. The result is empty when there is neither.
std::string leftBehindLine(const Options& options, const std::vector<TableResult>& results, const RunRecord& run) {
  std::vector<Change> changes;
  for (const TableResult& r : results) changes.insert(changes.end(), r.changes.begin(), r.changes.end());
  std::string changed;
  if (const std::string n = changeCount(changes); !n.empty())
    changed = "changed: " + n + " (" +
              (options.report.empty() ? std::string("--check names each") : "listed in " + options.report + " under each table's changes") +
              ")\n";
  const std::string count = leftBehindCount(allLeftBehind(results, run));
  if (count.empty()) return changed;
  std::string where;
  if (!options.report.empty()) where = "listed in " + options.report + " under not_converted";
  // A report and a script can both be named, joined by "and". A script of "-" has no file name to
  // point to, so the text says "the script".
  if (!options.script.empty())
    where += (where.empty() ? "" : " and ") + ("at the end of " + (options.script == "-" ? "the script" : options.script));
  if (where.empty()) where = "--report FILE lists them under not_converted; --check and --script list them too";
  return changed + "not converted: " + count + " (" + where + ")\n";
}

std::string failureList(const std::vector<TableResult>& results) {
  std::string out;
  for (const TableResult& r : results) {
    if (r.status != TableStatus::Failed) continue;
    // The heading comes with the first failure, so a run without any gives an empty string, which
    // summaryTable can append without a test.
    if (out.empty()) out = "failures:\n";
    // The indentation is added after terminalText has handled the message. Each newline becomes
    // five characters, a newline and four spaces, and the search moves on by those five; a smaller
    // step of 0 would find the same newline forever.
    std::string text = terminalText("  " + r.table + ": " + failureText(r.errorNumber, r.errorText));
    // A server's message of several lines stays under its table.
    for (size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 5) text.replace(at, 1, "\n    ");
    out += text + "\n";
  }
  return out;
}

std::string verificationTable(const std::vector<TableResult>& results, size_t columns) {
  const std::vector<std::string> header = {"table", "source rows", "destination rows", "seconds", "verification"};
  std::vector<std::vector<std::string>> rows;
  for (const TableResult& r : results) {
    if (!r.verification) {
      // A table the run did not reach, or a live move's table dropped on the source, says why.
      const bool why = r.status == TableStatus::NotStarted && !r.errorText.empty();
      rows.push_back({r.table, "", "", "", why ? "not compared: " + r.errorText : "not compared"});
      continue;
    }
    const TableVerification& v = *r.verification;
    std::string text = verificationText(v);
    // Columns that were only counted are named, so that an equal verdict is not read as a
    // comparison of their values.
    if (!v.error && !v.countedOnly.empty()) {
      text += " (counted only:";
      for (const std::string& c : v.countedOnly) text += " " + c;
      text += ")";
    }
    // The counts stay blank after an error, because a number there would read as a finished count.
    rows.push_back({r.table, v.error ? "" : std::to_string(v.sourceRows), v.error ? "" : std::to_string(v.targetRows),
                    fixed(r.verifySeconds, 2), text});
  }
  return alignedTable(header, rows, columns);
}

// Settings that were not given are written as null, so the key is present either way. The run
// fields are copied as they stand, so ended and exitStatus must be set before this is called.
Json reportHead(const Options& o, const RunRecord& run) {
  Json settings = {{"from", o.from},
                   {"to", o.to},
                   {"schema", o.schema ? Json(*o.schema) : Json(nullptr)},
                   {"tables", o.tables},
                   {"exclude", o.exclude},
                   {"mode", modeName(o.mode)},
                   {"data", o.data},
                   {"indexes", dispositionName(o.indexes)},
                   {"constraints", dispositionName(o.constraints)},
                   {"script", o.script.empty() ? Json(nullptr) : Json(o.script)},
                   {"jobs", o.jobs},
                   {"verify", o.command == Command::VerifyOnly   ? Json("only")
                              : o.command == Command::CopyVerify ? Json("after copy")
                                                                 : Json(nullptr)},
                   {"conventions", conventionsName(o.conventions.mapping)},
                   {"collation", o.conventions.collation.empty() ? Json(nullptr) : Json(o.conventions.collation)},
                   {"index_names", indexNamesName(o.conventions.names)},
                   {"names", o.conventions.spelling == Spelling::Source ? "source" : "normalized"},
                   {"resume", o.resume},
                   {"timeout", o.timeout},
                   {"snapshot", o.snapshot ? Json(*o.snapshot) : Json(nullptr)}};
  return {{"format_version", kReportFormat},
          {"tool", "quillbridge-cli"},
          {"tool_version", QB_VERSION},
          {"settings", std::move(settings)},
          {"started", run.started},
          {"ended", run.ended},
          {"source_version", run.sourceVersion},
          {"target_version", run.targetVersion},
          {"dialect", run.dialect},
          {"table_collation", run.tableCollation.empty() ? Json(nullptr) : Json(run.tableCollation)},
          {"exit_status", run.exitStatus},
          {"error", run.error.empty() ? Json(nullptr) : Json(run.error)}};
}

Json summaryJson(const std::vector<TableResult>& results, const RunRecord& run, double wallSeconds) {
  Json tables = Json::object();
  int64_t read = 0, written = 0;
  for (const TableResult& r : results) {
    // A missing key counts as 0, so the first table of a status creates its entry. Statuses
    // without tables have no key at all.
    tables[statusName(r.status)] = tables.value(statusName(r.status), 0) + 1;
    read += r.rowsRead;
    written += r.rowsWritten;
  }
  Json failures = Json::array();
  for (const TableResult& r : results)
    if (r.status == TableStatus::Failed)
      failures.push_back({{"table", r.table}, {"error_number", r.errorNumber}, {"error", r.errorText}});
  // Holds only tables that were compared and not found equal; those never compared are not listed
  // here.
  Json differ = Json::array();
  for (const TableResult& r : results)
    if (r.verification && !r.verification->equal) differ.push_back({{"table", r.table}, {"verification", verificationText(*r.verification)}});
  return {{"tables", std::move(tables)},
          {"rows_read", read},
          {"rows_written", written},
          {"seconds", milli(wallSeconds)},
          {"failures", std::move(failures)},
          {"differ", std::move(differ)},
          {"not_converted", leftBehindCount(allLeftBehind(results, run))},
          {"exit_status", run.exitStatus}};
}

std::string reportText(const Json& report) {
  // Invalid UTF-8, which a server message or a name could hold, is replaced by the Unicode
  // replacement character. The default handler would throw and lose the whole report.
  return report.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::string reportJson(const Options& o, const RunRecord& run, const std::vector<TableResult>& results) {
  Json report = reportHead(o, run);
  report["stopped"] = run.stopped;
  // This is what the run recorded, apart from the constraints setting that reportHead puts under
  // "settings".
  report["constraints"] = run.constraints;
  report["constraints_error"] = run.constraintsError.empty() ? Json(nullptr) : Json(run.constraintsError);
  report["constraints_file"] = run.constraintsFile.empty() ? Json(nullptr) : Json(run.constraintsFile);
  Json tables = Json::array();
  for (const TableResult& r : results) {
    Json table = {{"table", r.table},
                  {"target", r.target},
                  {"listed_rows", r.listedRows},
                  {"rows_read", r.rowsRead},
                  {"rows_written", r.rowsWritten},
                  {"seconds", milli(r.seconds)},
                  {"rows_per_second", milli(rowsPerSecond(r))},
                  {"row_path", r.rowPath.empty() ? Json(nullptr) : Json(r.rowPath)},
                  {"copy_seconds", milli(r.copySeconds)},
                  {"index_seconds", milli(r.indexSeconds)},
                  {"status", statusName(r.status)}};
    // Written only when true, so a reader must take a missing key as false. The error keys below
    // are likewise present only for a failed table.
    if (r.resumed) table["resumed"] = true;
    if (r.status == TableStatus::Failed) {
      table["error_number"] = r.errorNumber;
      table["error"] = r.errorText;
    }
    table["changes"] = changesJson(r.changes);
    // The keys depend on the command, not on the table: in a run that verifies, a table that was
    // not reached has a null verification, while in other runs the key is absent.
    if (verifies(o.command)) {
      table["verification"] = verificationJson(r.verification);
      table["verify_seconds"] = milli(r.verifySeconds);
    }
    tables.push_back(std::move(table));
  }
  report["tables"] = std::move(tables);
  // Gathers the items of every table into one list. The schema's own items are passed beside it,
  // as they belong to no TableResult.
  std::vector<LeftBehind> left;
  for (const TableResult& r : results) left.insert(left.end(), r.notConverted.begin(), r.notConverted.end());
  report["not_converted"] = notConvertedJson(left, run.schemaNotConverted);
  return reportText(report);
}

Json changesJson(const std::vector<Change>& changes) {
  Json out = Json::array();
  // An empty column or object becomes null, so a reader need not treat an empty string as a name.
  const auto orNull = [](const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); };
  for (const Change& c : changes)
    out.push_back({{"kind", c.kind}, {"column", orNull(c.column)}, {"object", orNull(c.object)}, {"change", c.text}});
  return out;
}

Json notConvertedJson(const std::vector<LeftBehind>& tables, const std::vector<LeftBehind>& schema) {
  Json out = Json::array();
  // Goes through pointers so that neither list is copied. Table items come first, then the
  // schema's, each list in its own order.
  for (const std::vector<LeftBehind>* list : {&tables, &schema})
    for (const LeftBehind& item : *list)
      out.push_back({{"kind", item.kind},
                     {"schema", item.schema},
                     {"table", item.table.empty() ? Json(nullptr) : Json(item.table)},
                     {"name", item.name},
                     {"reason", item.reason},
                     {"definition", item.definition}});
  return out;
}

std::string utcNow() {
  // One reading of the clock serves both the seconds and the milliseconds. Two readings on either
  // side of a full second could give a time that never was.
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  // Fills the local tm, unlike gmtime, whose shared buffer another thread could overwrite.
  gmtime_r(&t, &tm);
  char buf[64];
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 print as 2024-01.
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
  return buf;
}

namespace {

// The tables are committed by now: a report that cannot be written fails the run (1) but does not
// say that nothing was converted (2).
int finishReport(std::optional<ReplacingFile>& report, const std::string& json, int status) {
  // Empty when no report was asked for, and also when opening it threw; the status then stands as
  // it is.
  if (!report) return status;
  const std::string error = report->replace(json);
  if (error.empty()) return status;
  logWarning("quillbridge-cli: " + error);
  // A status of 0 becomes 1 and 1 stays 1, while 2 is kept because nothing was converted in that
  // case.
  return status == 2 ? 2 : 1;
}

}  // namespace

int reportedRun(const Options& options, RunRecord& record, const std::function<int()>& body,
                const std::function<std::string()>& finish) {
  record.started = utcNow();
  std::optional<ReplacingFile> report;
  int status = 2;
  try {
    // Opened before the body, so a path that cannot be written ends the run before any work is
    // done. The constructor's UsageError is caught below like one from the body.
    if (!options.report.empty()) report.emplace(options.report, "--report");
    status = body();
  } catch (const UsageError& e) {
    // Only UsageError is handled here; another exception leaves the function without finish being
    // called. The JSON log gets the message as it is, the terminal gets it through terminalText.
    if (jsonLog())
      logEvent("error", {{"message", e.what()}});
    else
      std::fprintf(stderr, "quillbridge-cli: %s\n", terminalText(e.what()).c_str());
    record.error = e.what();
    status = 2;
  }
  // Both fields must be set before finish() runs, since the report it builds reads them from the
  // record.
  record.ended = utcNow();
  record.exitStatus = status;
  // finish() is evaluated even when there is no report file, so anything else it does happens in
  // every run that gets this far.
  return finishReport(report, finish(), status);
}

}  // namespace qb::cli
