#pragma once

#include <string>
#include <vector>

#include "engine/check_session.h"
#include "cli/options.h"
#include "cli/report.h"

namespace qb::cli {

// The tables of a check by what would become of them, and its findings by severity (the schemas'
// objects stay behind). The source server's findings count, but it is no table.
struct CheckCounts {
  size_t unchanged = 0, changed = 0, failing = 0;
  size_t findings[3] = {0, 0, 0};  // by Severity
};
CheckCounts countFindings(const std::vector<CheckedTable>& tables, const std::vector<LeftBehind>& schema = {});

// Per table its findings, each with its severity (column, reason, rows and an example key), or that it would convert
// unchanged, then a summary line.
// Then the objects of the schemas that are not converted.
std::string checkListing(const std::vector<CheckedTable>& tables, const std::vector<LeftBehind>& schema = {});

// The check as JSON: settings, times, versions, dialect and every table's findings.
std::string checkReportJson(const Options& options, const RunRecord& run, const std::vector<CheckedTable>& tables);

// --check: reads the source and the destination's settings and writes nothing on either. Returns
// the exit status: 1 when something would fail (with --strict also when something would change or
// stay behind), else 0; 2 on a usage or connection error.
int RunCheck(const Options& options);

}  // namespace qb::cli
