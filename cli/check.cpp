/*
 * Checks the chosen tables without copying them and turns the findings into a text listing, a JSON
 * report and an exit status. RunCheck gives reportedRun two callbacks over the same record and
 * table list: the first has checkTables fill them and prints the listing, the second builds the
 * JSON from whatever they hold by then. checkTables opens both servers, lets runCheck judge the
 * tables, then adds the readiness findings of the follow or the reverse variant. Findings about a
 * whole server travel in the same list as rows with reserved names, which countFindings keeps out
 * of the table totals.
 */
#include "cli/check.h"

#include <cstdio>

#include "cli/connections.h"
#include "cli/patterns.h"
#include "cli/report_json.h"
#include "cli/terminal_text.h"
#include "cli/usage_error.h"
#include "follow/readiness.h"
#include "follow/reverse_readiness.h"

namespace qb::cli {

namespace {

// A finding with a row count is about rows, so without a column it is labelled (row), otherwise
// (table). With column amount, one row and key 7 the line ends in "amount: <reason>: 1 row, e.g.
// 7". The newline is added after terminalLine, so that call sees the text alone.
std::string findingLine(const Finding& f) {
  const char* whole = f.rows ? "(row)" : "(table)";
  std::string line = std::string("  [") + severityName(f.severity) + "] " +
                     (f.column.empty() ? std::string(whole) : f.column) + ": " + f.reason;
  if (f.rows) line += ": " + std::to_string(*f.rows) + (*f.rows == 1 ? " row" : " rows") + ", e.g. " + f.exampleKey;
  return terminalLine(line) + "\n";
}

// Not a table: what the follow needs of the source server.
constexpr const char* kSourceServer = "(source server)";
// Both reserved names are compared by content in countFindings, so a row carrying either one is
// not counted as a table.
constexpr const char* kDestinationServer = "(destination server)";

Json nullOr(const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); }

// The tables the options choose, in their order.
std::vector<CheckSettings::Table> chosenTables(PgConnection& source, const Options& o) {
  std::vector<CheckSettings::Table> out;
  // With a schema option each name is looked up in that schema; without one it is taken as the
  // listing spells it.
  for (const std::string& name : chosenTableNames(source, o))
    out.push_back({name, o.schema ? TableRef::qualified(*o.schema, name) : TableRef::listed(name)});
  return out;
}

// Fills record and tables as it goes and returns 0 or 1. The tables are assigned only once
// runCheck has succeeded, so an earlier failure leaves the list empty.
int checkTables(const Options& o, RunRecord& record, std::vector<CheckedTable>& tables) {
  PgConnection source;
  MyConnection target;
  Endpoints(o).open(source, target);
  // libpq returns null for a parameter the server has not reported, and a std::string must not be
  // built from null.
  const char* version = PQparameterStatus(source.handle(), "server_version");
  record.sourceVersion = version ? version : "";
  record.targetVersion = mysql_get_server_info(target.handle());
  record.dialect = dialectName(target.dialect());

  CheckSettings settings{chosenTables(source, o), o.conventions, o.mode, o.data, o.indexes != Disposition::None,
                         o.constraints != Disposition::None};
  CheckRecord checked;
  try {
    checked = runCheck(source, target, settings);
  } catch (const CheckUnreadable& e) {
    // Ends the whole check, unlike the DbErrors of the readiness steps below, which become
    // findings.
    throw UsageError("cannot read " + e.thing + ": " + e.error.description());
  }
  record.schemaNotConverted = std::move(checked.schemaNotConverted);
  tables = std::move(checked.tables);
  if (o.command == Command::CheckFollow)
    for (size_t i = 0; i < tables.size(); ++i) {
      // plans and tables are matched by index, and a table without a plan is skipped. The match
      // holds only until the server rows are inserted at the front, so the per-table loops have to
      // come first.
      if (!checked.plans[i]) continue;
      try {
        for (Finding& f : follow::tableReadiness(source, *checked.plans[i], o.publication))
          tables[i].check.findings.push_back(std::move(f));
      } catch (const DbError& e) {
        // Kept as this table's finding, so one failing query does not stop the check of the
        // others.
        tables[i].check.findings.push_back(unreadableFinding(e));
      }
    }
  // Reverse readiness of a table is judged from its plan alone, with no connection passed in.
  if (o.command == Command::CheckReverse)
    for (size_t i = 0; i < tables.size(); ++i)
      if (checked.plans[i])
        for (Finding& f : follow::reverseTableReadiness(*checked.plans[i])) tables[i].check.findings.push_back(std::move(f));
  // What the follow needs of the source server as a whole comes first, under a name of its own.
  if (o.command == Command::CheckFollow) {
    CheckedTable server;
    server.table = kSourceServer;
    try {
      server.check.findings = follow::serverReadiness(source, o.publication);
    } catch (const DbError& e) {
      server.check.findings.push_back(unreadableFinding(e));
    }
    // Inserted even without findings, because checkListing then prints "ready to follow" for it.
    tables.insert(tables.begin(), std::move(server));
  }
  CheckedTable destination;
  destination.table = kDestinationServer;
  destination.check.findings = std::move(checked.destinationServer);
  if (o.command == Command::CheckFollow) {
    try {
      for (Finding& f : follow::destinationReadiness(target)) destination.check.findings.push_back(std::move(f));
    } catch (const DbError& e) {
      destination.check.findings.push_back(unreadableFinding(e));
    }
  }
  if (o.command == Command::CheckReverse) {
    try {
      for (Finding& f : follow::reverseDestinationReadiness(target)) destination.check.findings.push_back(std::move(f));
    } catch (const DbError& e) {
      destination.check.findings.push_back(unreadableFinding(e));
    }
  }
  // Placed behind the source server's row when there is one: index 1 for a follow check, 0
  // otherwise. Without findings the row is left out, as checkListing would say that it "would
  // convert unchanged".
  if (!destination.check.findings.empty())
    tables.insert(tables.begin() + (o.command == Command::CheckFollow ? 1 : 0), std::move(destination));
  const CheckCounts counts = countFindings(tables, record.schemaNotConverted);
  const bool fails = counts.findings[static_cast<size_t>(Severity::Fails)] > 0;
  const bool any = fails || counts.findings[static_cast<size_t>(Severity::Changes)] > 0 ||
                   counts.findings[static_cast<size_t>(Severity::StaysBehind)] > 0;
  // The conditional applies to the whole expression before it. A single Changes finding gives 0,
  // or 1 with strict; a single Fails finding gives 1 either way.
  return fails || (o.strict && any) ? 1 : 0;
}

}  // namespace

// Counts two things at once: each finding under its severity, and each real table under exactly
// one of unchanged, changed or failing.
CheckCounts countFindings(const std::vector<CheckedTable>& tables, const std::vector<LeftBehind>& schema) {
  CheckCounts counts;
  for (const CheckedTable& t : tables) {
    bool fails = false;
    for (const Finding& f : t.check.findings) {
      ++counts.findings[static_cast<size_t>(f.severity)];
      fails = fails || f.severity == Severity::Fails;
    }
    // Comes after the inner loop on purpose: a server's findings count, the server itself does
    // not.
    if (t.table == kSourceServer || t.table == kDestinationServer) continue;
    // A table with one Changes and one Fails finding adds to both severities but only to failing
    // here.
    ++(t.check.findings.empty() ? counts.unchanged : fails ? counts.failing : counts.changed);
  }
  // Schema items left behind belong to no table, yet they count as findings, so strict takes them
  // into account.
  counts.findings[static_cast<size_t>(Severity::StaysBehind)] += schema.size();
  return counts;
}

std::string checkListing(const std::vector<CheckedTable>& tables, const std::vector<LeftBehind>& schema) {
  std::string out;
  for (const CheckedTable& t : tables) {
    if (t.check.findings.empty()) {
      out += t.table + (t.table == kSourceServer ? ": ready to follow\n" : ": would convert unchanged\n");
      continue;
    }
    out += t.table + ":\n";
    for (const Finding& f : t.check.findings) out += findingLine(f);
  }
  std::string lastSchema;
  for (const LeftBehind& item : schema) {
    // A heading is written when the schema differs from the previous item's, so items of one
    // schema must be adjacent to share it.
    if (item.schema != lastSchema || out.empty()) out += "schema \"" + item.schema + "\", not converted:\n";
    lastSchema = item.schema;
    // The item borrows the shape of a finding, its name in the column's place and no row count, to
    // be printed by findingLine.
    out += findingLine({item.name, item.kind + ": " + item.reason, std::nullopt, {}, Severity::StaysBehind});
  }
  const CheckCounts c = countFindings(tables, schema);
  const size_t checked = c.unchanged + c.changed + c.failing;
  const auto count = [](size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
  };
  // The literal indexes 0, 1 and 2 are worded as fails, changes and stays behind, so they depend
  // on the order of Severity's enumerators.
  out += count(checked, "table", "tables") + " checked: " + std::to_string(c.unchanged) + " would convert unchanged, " +
         std::to_string(c.changed) + " would convert with changes, " + std::to_string(c.failing) + " would fail; " +
         count(c.findings[0], "finding fails", "findings fail") + ", " + std::to_string(c.findings[1]) + " " +
         (c.findings[1] == 1 ? "changes" : "change") + ", " + std::to_string(c.findings[2]) + " " +
         (c.findings[2] == 1 ? "stays behind" : "stay behind") + "\n";
  return out;
}

std::string checkReportJson(const Options& o, const RunRecord& run, const std::vector<CheckedTable>& tables) {
  Json report = reportHead(o, run);
  report["check"] = true;
  Json listed = Json::array();
  for (const CheckedTable& t : tables) {
    Json findings = Json::array();
    for (const Finding& f : t.check.findings)
      findings.push_back({{"column", nullOr(f.column)},
                          {"reason", f.reason},
                          {"rows", f.rows ? Json(*f.rows) : Json(nullptr)},
                          {"example_key", nullOr(f.exampleKey)},
                          {"severity", severityName(f.severity)}});
    // The server rows are listed here too, under their bracketed names; a reader of the report has
    // to tell them apart by "table".
    listed.push_back({{"table", t.table},
                      {"target", t.check.target},
                      {"changes", changesJson(t.changes)},
                      {"rows", t.check.rows},
                      {"unchanged", t.check.findings.empty()},
                      {"findings", std::move(findings)}});
  }
  report["tables"] = std::move(listed);
  std::vector<LeftBehind> left;
  // What each table leaves behind is gathered into one list and reported together with the
  // schema-wide items.
  for (const CheckedTable& t : tables) left.insert(left.end(), t.notConverted.begin(), t.notConverted.end());
  report["not_converted"] = notConvertedJson(left, run.schemaNotConverted);
  return reportText(report);
}

int RunCheck(const Options& options) {
  RunRecord record;
  std::vector<CheckedTable> tables;
  return reportedRun(
      options, record,
      [&] {
        const int status = checkTables(options, record, tables);
        std::fputs(terminalText(checkListing(tables, record.schemaNotConverted)).c_str(), stdout);
        std::fflush(stdout);
        return status;
      },
      [&] { return checkReportJson(options, record, tables); });
}

}  // namespace qb::cli
