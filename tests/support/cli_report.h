#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/cli_process.h"

namespace qb::test {

// A run of the command line and the JSON report it wrote (null when it wrote none).
struct ReportedRun {
  CliOutcome outcome;
  nlohmann::json report;
};

// runCli with --report to a file of its own, read and removed afterwards.
ReportedRun runCliReported(const std::vector<std::string>& args,
                           const std::map<std::string, std::optional<std::string>>& environment = {});

// The report's entry for a source table as the run listed it; null when the report has none.
nlohmann::json tableIn(const nlohmann::json& report, const std::string& table);

// A table's verification as "SOURCE ROWS / DESTINATION ROWS: TEXT" ("TEXT" alone when it failed
// before counting), "" when the table was not verified.
std::string verificationOf(const nlohmann::json& report, const std::string& table);

}  // namespace qb::test
