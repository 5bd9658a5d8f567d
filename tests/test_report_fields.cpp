#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "support/cli_process.h"
#include "support/server_global.h"
#include "support/servers.h"

namespace qb::test {
namespace {

// docs/report.md's tables: per section heading, each field's path and when it is present.
using Fields = std::map<std::string, std::map<std::string, std::string>>;

Fields documentedFields() {
  const std::filesystem::path page =
      std::filesystem::path(QB_SERVERS_SCRIPT).parent_path().parent_path() / "docs" / "report.md";
  std::ifstream in(page);
  EXPECT_TRUE(in) << page;
  Fields fields;
  std::string section;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("## ")) section = line.substr(3);
    if (!line.starts_with("| `")) continue;
    std::vector<std::string> cells;
    std::istringstream row(line.substr(1));
    for (std::string cell; std::getline(row, cell, '|');) {
      const size_t a = cell.find_first_not_of(' '), b = cell.find_last_not_of(' ');
      cells.push_back(a == std::string::npos ? "" : cell.substr(a, b - a + 1));
    }
    EXPECT_GE(cells.size(), 3u) << line;
    if (cells.size() < 3) continue;
    EXPECT_TRUE(cells[0].ends_with('`')) << line;
    fields[section][cells[0].substr(1, cells[0].size() - 2)] = cells[2];
  }
  return fields;
}

// Every field name in the report, as docs/report.md writes its path ("tables[].verification.result").
void collectPaths(const nlohmann::json& value, const std::string& path, std::set<std::string>& out) {
  if (value.is_object()) {
    for (const auto& [key, inner] : value.items()) {
      const std::string p = path.empty() ? key : path + "." + key;
      out.insert(p);
      collectPaths(inner, p, out);
    }
  } else if (value.is_array()) {
    for (const nlohmann::json& inner : value) collectPaths(inner, path + "[]", out);
  }
}

// A field of the report that the page does not name, or one the page says is always there and the
// report lacks, fails; `kind` is the page's section for the report's kind.
void expectDocumented(const nlohmann::json& report, const std::string& kind, const Fields& page) {
  std::map<std::string, std::string> documented = page.at("Every report");
  ASSERT_TRUE(page.contains(kind)) << kind;
  documented.insert(page.at(kind).begin(), page.at(kind).end());
  std::set<std::string> paths;
  collectPaths(report, "", paths);
  for (const std::string& p : paths) EXPECT_TRUE(documented.contains(p)) << kind << ": " << p << " is not in docs/report.md";
  for (const auto& [p, present] : documented) {
    if (present != "always") continue;
    // An element's field is there only when its array has elements.
    const size_t element = p.rfind("[].");
    const std::string array = element == std::string::npos ? "" : p.substr(0, element + 3);
    if (!array.empty() && !std::any_of(paths.begin(), paths.end(), [&](const std::string& q) { return q.starts_with(array); }))
      continue;
    EXPECT_TRUE(paths.contains(p)) << kind << ": " << p << " is documented as always there";
  }
}

nlohmann::json reportOf(const std::vector<std::string>& args, ScratchDatabases& db, int status) {
  const std::string file = ::testing::TempDir() + "qb_report_fields_" + db.name() + ".json";
  std::vector<std::string> all = {"--from", sourceUri(db.pgBoxes()), "--to", targetUri(db.myBoxes()), "--report", file};
  all.insert(all.end(), args.begin(), args.end());
  const CliOutcome run = runCli(all);
  EXPECT_EQ(run.status, status) << run.err;
  const nlohmann::json report = nlohmann::json::parse(readFile(file));
  std::remove(file.c_str());
  return report;
}

TEST(ReportFields, EveryFieldARunOrACheckWritesIsDocumented) {
  QB_REQUIRE_SERVERS();
  const Fields page = documentedFields();
  ScratchDatabases db;
  db.pgExec(R"(
CREATE TABLE kept (id int PRIMARY KEY, note text, big bigint);
INSERT INTO kept SELECT g, CASE WHEN g % 3 = 0 THEN NULL ELSE 'n' || g END, g FROM generate_series(1, 50) g;
CREATE INDEX kept_note ON kept (note);
CREATE TABLE taken (id int PRIMARY KEY);
CREATE VIEW kept_view AS SELECT id FROM kept;
)");
  // "taken" is there already: a failed table with its error.
  db.myExec("CREATE TABLE taken (id int)");
  expectDocumented(reportOf({"--verify"}, db, 1), "A run's report (a copy, `--verify`, `--verify-only`, `--script`)", page);
  // A copy that differs from its source: the verification names the column.
  db.myExec("UPDATE kept SET note = NULL WHERE id = 1");
  expectDocumented(reportOf({"--verify-only"}, db, 1), "A run's report (a copy, `--verify`, `--verify-only`, `--script`)",
                   page);
  db.pgExec("ALTER TABLE kept ADD COLUMN span interval");
  expectDocumented(reportOf({"--check"}, db, 1), "The check's report (`--check`)", page);
}

}  // namespace
}  // namespace qb::test
