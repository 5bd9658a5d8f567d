#include "cli/check.h"

#include <algorithm>
#include <cstdio>

#include "engine/claimed_names.h"
#include "cli/connections.h"
#include "cli/patterns.h"
#include "cli/report_json.h"
#include "cli/terminal_text.h"
#include "cli/usage_error.h"
#include "convert/row_size.h"
#include "db/schema_objects.h"
#include "engine/planning.h"
#include "follow/readiness.h"

namespace qb::cli {

namespace {

std::string findingLine(const Finding& f) {
  const char* whole = f.rows ? "(row)" : "(table)";
  std::string line = std::string("  [") + severityName(f.severity) + "] " +
                     (f.column.empty() ? std::string(whole) : f.column) + ": " + f.reason;
  if (f.rows) line += ": " + std::to_string(*f.rows) + (*f.rows == 1 ? " row" : " rows") + ", e.g. " + f.exampleKey;
  return terminalLine(line) + "\n";
}

Finding unreadable(const DbError& e) {
  return {"", "the check could not read the table: Error " + std::to_string(e.number()) + " " + e.description(),
          std::nullopt, {}};
}

// Not a table: what the follow needs of the source server.
constexpr const char* kSourceServer = "(source server)";
constexpr const char* kDestinationServer = "(destination server)";

Json nullOr(const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); }

// The listed tables the options choose, each described once; a table whose destination name an
// earlier one took keeps that as a finding.
struct Chosen {
  std::vector<CheckedTable> tables;
  std::vector<std::optional<TablePlan>> plans;  // none: the table could not be read
  SelectedTables selected;
};

Chosen chooseTables(PgConnection& source, const Options& o, const Destination& destination) {
  const std::vector<std::string> chosen = chosenTableNames(source, o);
  Chosen out;
  ClaimedNames claimed;
  for (const std::string& name : chosen) {
    CheckedTable& t = out.tables.emplace_back();
    t.table = name;
    if (const std::optional<DbError> taken = claimed.claim(name))
      t.check.findings.push_back({"", taken->description(), std::nullopt, {}});
    const TableRef ref = o.schema ? TableRef::qualified(*o.schema, name) : TableRef::listed(name);
    try {
      const SourceTable& read = out.plans.emplace_back(readTablePlan(source, ref, destination)).value().source;
      out.selected.insert({read.schema, read.name});
    } catch (const DbError& e) {
      out.plans.emplace_back();
      t.check.findings.push_back(unreadable(e));
    }
  }
  return out;
}

DestinationTables destinationTables(MyConnection& target) {
  std::vector<std::optional<std::string>> row;
  MyResult folding = target.query("SELECT @@lower_case_table_names");
  DestinationTables tables(folding.next(row) && row.size() == 1 && row[0] && *row[0] != "0");
  MyResult columns =
      target.query("SELECT TABLE_NAME, COLUMN_NAME FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE()");
  while (columns.next(row))
    if (row.size() == 2 && row[0] && row[1]) tables.add(*row[0], *row[1]);
  MyResult keys = target.query(
      "SELECT TABLE_NAME, CONSTRAINT_NAME, REFERENCED_TABLE_NAME FROM information_schema.REFERENTIAL_CONSTRAINTS "
      "WHERE CONSTRAINT_SCHEMA = DATABASE() AND UNIQUE_CONSTRAINT_SCHEMA = DATABASE()");
  while (keys.next(row))
    if (row.size() == 3 && row[0] && row[1] && row[2]) tables.addReference(*row[0], *row[1], *row[2]);
  return tables;
}

// The views, functions, procedures and unowned sequences of the schemas the chosen tables are in.
std::vector<LeftBehind> schemaLeftBehind(PgConnection& source, const Chosen& chosen) {
  std::vector<std::string> schemas;
  for (const std::optional<TablePlan>& plan : chosen.plans)
    if (plan && std::find(schemas.begin(), schemas.end(), plan->source.schema) == schemas.end())
      schemas.push_back(plan->source.schema);
  std::vector<LeftBehind> out;
  try {
    for (const SchemaObject& object : readSchemaObjects(source, schemas)) out.push_back(leftBehindOf(object));
  } catch (const DbError& e) {
    throw UsageError("cannot read the source's views and functions: " + e.description());
  }
  return out;
}

int checkTables(const Options& o, RunRecord& record, std::vector<CheckedTable>& tables) {
  PgConnection source;
  MyConnection target;
  Endpoints(o).open(source, target);
  const char* version = PQparameterStatus(source.handle(), "server_version");
  record.sourceVersion = version ? version : "";
  record.targetVersion = mysql_get_server_info(target.handle());
  record.dialect = dialectName(target.dialect());

  CheckTarget settings;
  settings.session = destinationOf(target, o.conventions);
  settings.sourceVersion = PQserverVersion(source.handle());
  settings.createsTables = o.mode != Mode::Empty;
  settings.replacesTables = o.mode == Mode::Drop;
  settings.addsColumns = o.mode == Mode::AddColumns;
  settings.copiesRows = o.data;
  settings.writesForeignKeys = o.constraints != Disposition::None;
  settings.writesIndexes = o.indexes != Disposition::None;
  try {
    MyResult innodb = target.query("SELECT @@innodb_page_size, @@innodb_strict_mode");
    std::vector<std::optional<std::string>> row;
    if (innodb.next(row) && row.size() == 2 && row[0] && row[1] && *row[1] != "0")
      settings.innodbRecordLimit = innodbRecordLimit(std::stoll(*row[0]));
  } catch (const DbError& e) {
    throw UsageError("cannot read the destination's InnoDB settings: " + e.description());
  }
  try {
    settings.destination = destinationTables(target);
  } catch (const DbError& e) {
    throw UsageError("cannot read the destination's tables: " + e.description());
  }

  Chosen chosen = chooseTables(source, o, settings.session);
  for (const std::optional<TablePlan>& plan : chosen.plans)
    if (plan) settings.runTables.push_back(plan->names.table);
  record.schemaNotConverted = schemaLeftBehind(source, chosen);
  tables = std::move(chosen.tables);
  for (size_t i = 0; i < tables.size(); ++i) {
    if (!chosen.plans[i]) continue;
    try {
      TableCheck check = checkTable(source, *chosen.plans[i], settings, chosen.selected);
      check.findings.insert(check.findings.begin(), tables[i].check.findings.begin(), tables[i].check.findings.end());
      if (o.follow)
        for (Finding& f : follow::tableReadiness(source, *chosen.plans[i], o.publication))
          check.findings.push_back(std::move(f));
      tables[i].check = std::move(check);
      tables[i].notConverted = chosen.plans[i]->carried.leftBehind;
      for (const Change& c : chosen.plans[i]->carried.changes)
        if (changeApplies(c, settings.createsTables, settings.writesIndexes, settings.copiesRows))
          tables[i].changes.push_back(c);
    } catch (const DbError& e) {
      tables[i].check.findings.push_back(unreadable(e));
    }
  }
  // What the follow needs of the source server as a whole comes first, under a name of its own.
  if (o.follow) {
    CheckedTable server;
    server.table = kSourceServer;
    try {
      server.check.findings = follow::serverReadiness(source, o.publication);
    } catch (const DbError& e) {
      server.check.findings.push_back(unreadable(e));
    }
    CheckedTable destination;
    destination.table = kDestinationServer;
    try {
      destination.check.findings = follow::destinationReadiness(target);
    } catch (const DbError& e) {
      destination.check.findings.push_back(unreadable(e));
    }
    tables.insert(tables.begin(), std::move(server));
    if (!destination.check.findings.empty()) tables.insert(tables.begin() + 1, std::move(destination));
  }
  const CheckCounts counts = countFindings(tables, record.schemaNotConverted);
  const bool fails = counts.findings[static_cast<size_t>(Severity::Fails)] > 0;
  const bool any = fails || counts.findings[static_cast<size_t>(Severity::Changes)] > 0 ||
                   counts.findings[static_cast<size_t>(Severity::StaysBehind)] > 0;
  return fails || (o.strict && any) ? 1 : 0;
}

}  // namespace

CheckCounts countFindings(const std::vector<CheckedTable>& tables, const std::vector<LeftBehind>& schema) {
  CheckCounts counts;
  for (const CheckedTable& t : tables) {
    bool fails = false;
    for (const Finding& f : t.check.findings) {
      ++counts.findings[static_cast<size_t>(f.severity)];
      fails = fails || f.severity == Severity::Fails;
    }
    if (t.table == kSourceServer || t.table == kDestinationServer) continue;
    ++(t.check.findings.empty() ? counts.unchanged : fails ? counts.failing : counts.changed);
  }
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
    if (item.schema != lastSchema || out.empty()) out += "schema \"" + item.schema + "\", not converted:\n";
    lastSchema = item.schema;
    out += findingLine({item.name, item.kind + ": " + item.reason, std::nullopt, {}, Severity::StaysBehind});
  }
  const CheckCounts c = countFindings(tables, schema);
  const size_t checked = c.unchanged + c.changed + c.failing;
  const auto count = [](size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
  };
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
    listed.push_back({{"table", t.table},
                      {"target", t.check.target},
                      {"changes", changesJson(t.changes)},
                      {"rows", t.check.rows},
                      {"unchanged", t.check.findings.empty()},
                      {"findings", std::move(findings)}});
  }
  report["tables"] = std::move(listed);
  std::vector<LeftBehind> left;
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
