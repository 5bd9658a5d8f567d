/*
 * Runs the command line with a JSON report requested, and looks up tables in that report for
 * tests. A null report or a missing table passes through the lookups as null or an empty string,
 * so callers need no check of their own first.
 */
#include "support/cli_report.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>

namespace qb::test {

ReportedRun runCliReported(const std::vector<std::string>& args,
                           const std::map<std::string, std::optional<std::string>>& environment) {
  // The process id separates test processes running at once, the counter separates runs within
  // one.
  static std::atomic<int> counter{0};
  const std::string path =
      ::testing::TempDir() + "qb_report_" + std::to_string(::getpid()) + "_" + std::to_string(++counter) + ".json";
  std::vector<std::string> all = args;
  all.insert(all.end(), {"--report", path});
  ReportedRun run{runCli(all, environment), nullptr};
  // A run that wrote no file leaves the report null.
  if (std::ifstream(path)) run.report = nlohmann::json::parse(readFile(path));
  std::remove(path.c_str());
  return run;
}

nlohmann::json tableIn(const nlohmann::json& report, const std::string& table) {
  if (report.is_object() && report.contains("tables"))
    for (const nlohmann::json& entry : report.at("tables"))
      if (entry.value("table", "") == table) return entry;
  return nullptr;
}

std::string verificationOf(const nlohmann::json& report, const std::string& table) {
  const nlohmann::json entry = tableIn(report, table);
  if (entry.is_null() || !entry.contains("verification") || entry.at("verification").is_null()) return {};
  const nlohmann::json& v = entry.at("verification");
  const std::string text = v.at("text").get<std::string>();
  // Without counts only the text is returned; counts of 10 and 9 with text "differs" give "10 / 9:
  // differs".
  if (!v.contains("source_rows")) return text;
  return std::to_string(v.at("source_rows").get<long long>()) + " / " +
         std::to_string(v.at("target_rows").get<long long>()) + ": " + text;
}

}  // namespace qb::test
