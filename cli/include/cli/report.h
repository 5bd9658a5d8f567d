#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "convert/carried.h"
#include "engine/run_results.h"
#include "engine/verify_table.h"
#include "cli/options.h"

namespace qb::cli {

using Json = nlohmann::ordered_json;

using qb::RunRecord;
using qb::TableResult;
using qb::TableStatus;
const char* statusName(TableStatus status);

double rowsPerSecond(const TableResult& r);

// The tables a quiet run still names: failed, stopped, not reached, or not equal to their copy.
std::vector<TableResult> unsettled(const std::vector<TableResult>& results);

// Everything not converted, the tables' then the schemas', as the report's "not_converted".
// Each change as {kind, column, object, change}.
Json changesJson(const std::vector<Change>& changes);
Json notConvertedJson(const std::vector<LeftBehind>& tables, const std::vector<LeftBehind>& schema);

// The summary table: one line per table under a header, columns aligned, a short status, and a
// totals row (tables by status, rows, the run's wall time) over all of `results`; then each failure's
// number and whole text (failureList). Quiet leaves only the unsettled tables' lines. Within
// `columns` (0: no limit) a long table name is cut with an ellipsis; the failures name it whole.
std::string summaryTable(const std::vector<TableResult>& results, double wallSeconds, bool quiet = false,
                         size_t columns = 0);

// A line counting the tables' changes by kind, then one naming what stayed behind by kind with a
// count and where its list is (the report's not_converted, the script's end, --check); each only
// where there is something.
std::string leftBehindLine(const Options& options, const std::vector<TableResult>& results, const RunRecord& run);

// "failures:" and one entry per failed table with its number and whole text; empty when none failed.
std::string failureList(const std::vector<TableResult>& results);

// The verification table: one line per table with the rows on each side, the verification's seconds
// and "equal" or what differs; "not compared" for a table that did not convert. Names are cut to
// `columns` as in the summary.
std::string verificationTable(const std::vector<TableResult>& results, size_t columns = 0);

// The run as JSON: the report's head (report_json.h), whether it was stopped, the foreign keys,
// and every table.
std::string reportJson(const Options& options, const RunRecord& run, const std::vector<TableResult>& results);

// The end of a run for --log-format json: the tables by status, rows, seconds, each failure and
// each table that differs from its copy, what stayed behind, the exit status.
Json summaryJson(const std::vector<TableResult>& results, const RunRecord& run, double wallSeconds);

// Now, as UTC ISO 8601 with milliseconds.
std::string utcNow();

// The frame of a run that --report records: makes the report's temporary file before any work, so
// that a folder that cannot be written stops the run before it touches anything; runs `body` (a
// UsageError is said on standard error, kept in the record and gives status 2); stamps the
// record's start, end and status; then writes the JSON `finish` returns and renames it over the
// report file. Returns the status, or 1 in place of 0 when the report could not be written.
int reportedRun(const Options& options, RunRecord& record, const std::function<int()>& body,
                const std::function<std::string()>& finish);

}  // namespace qb::cli
