#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace qb::cli {

// How the run's messages reach standard error: text lines (the default), or with --log-format json
// one JSON object a line, each with its "time" (UTC) and "event", for a CI pipeline to read.
enum class LogFormat { Text, Json };

void setLogFormat(LogFormat format);
bool jsonLog();

// One event as a line of its own: `event` with "time" and "event" put first. Thread-safe.
void logEvent(const std::string& event, const nlohmann::ordered_json& fields = nlohmann::ordered_json::object());

// A message of the run besides its tables: the line as it stands, or a "warning" event holding it;
// logNote's is a "note" (what went as asked: foreign keys applied, a database created).
void logWarning(const std::string& line);
void logNote(const std::string& line);

}  // namespace qb::cli
