#pragma once

#include <nlohmann/json.hpp>

#include "cli/options.h"
#include "cli/report.h"

namespace qb::cli {

// Keys in the order they are written, so the report reads as the run went.
using Json = nlohmann::ordered_json;

// What every report starts with: its format and the tool's version, the settings (never a
// password: the addresses hold none), times, both servers' versions, the dialect, the exit status
// and, with status 2, the error that stopped the run.
Json reportHead(const Options& options, const RunRecord& run);

// The report's text. Text from a server that is not valid UTF-8 is written with U+FFFD in its place
// rather than losing the report.
std::string reportText(const Json& report);

}  // namespace qb::cli
