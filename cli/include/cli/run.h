#pragma once

#include <string>
#include <vector>

#include "engine/run_results.h"

namespace qb::cli {

// The whole command-line run: the arguments after the program name in, the exit status out (0 every
// table converted, 1 some tables failed or were not converted, 2 usage, connection or set-up
// error). Progress, the summary and errors go to stderr; statements the options hold back
// ("script") go to stdout.
int RunCli(const std::vector<std::string>& args);

struct Options;
using qb::RunRecord;
using qb::TableResult;
// The copy of a run, without its summary and report: what --follow does first.
int runCopy(const Options& options, RunRecord& record, std::vector<TableResult>& results);

}  // namespace qb::cli
