/*
 * Writes the run's events, warnings and notes to standard error, each as a JSON object on its own
 * line or, for warnings and notes, as plain text, depending on one process-wide format. Both ways
 * share a mutex, so lines from different threads do not mix.
 */
#include "cli/log_lines.h"

#include <cstdio>
#include <mutex>

#include "cli/report.h"
#include "cli/terminal_text.h"

namespace qb::cli {

namespace {

LogFormat format = LogFormat::Text;
std::mutex writing;

}  // namespace

void setLogFormat(LogFormat f) { format = f; }
bool jsonLog() { return format == LogFormat::Json; }

void logEvent(const std::string& event, const nlohmann::ordered_json& fields) {
  nlohmann::ordered_json line = {{"time", utcNow()}, {"event", event}};
  // A field called "time" or "event" replaces the value set above, since keys are assigned, not
  // appended.
  for (const auto& [key, value] : fields.items()) line[key] = value;
  // JSON escapes every control character: a name cannot reach the terminal raw.
  const std::string text = line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
  const std::lock_guard lock(writing);
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

namespace {

void message(const char* event, const std::string& line) {
  // Leaves before the lock below: logEvent takes the same mutex, and a std::mutex locked twice by
  // one thread would hang.
  if (jsonLog()) return logEvent(event, {{"message", line}});
  const std::lock_guard lock(writing);
  std::fprintf(stderr, "%s\n", terminalText(line).c_str());
  std::fflush(stderr);
}

}  // namespace

void logWarning(const std::string& line) { message("warning", line); }
void logNote(const std::string& line) { message("note", line); }

}  // namespace qb::cli
