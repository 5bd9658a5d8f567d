#include "cli/foreign_keys.h"

#include "db/statement_text.h"

namespace qb::cli {

namespace {

// The statement's comment lines come first; its ALTER TABLE line is what says which key it was.
std::string keyLine(std::string_view statement) {
  while (!statement.empty()) {
    const size_t end = statement.find('\n');
    const std::string line = firstLine(statement.substr(0, end));
    if (!line.empty() && !line.starts_with("--")) return line;
    if (end == std::string_view::npos) break;
    statement.remove_prefix(end + 1);
  }
  return firstLine(statement);
}

}  // namespace

ForeignKeyOutcome applyForeignKeys(MyConnection& target, const std::vector<std::string>& texts) {
  ForeignKeyOutcome outcome;
  for (const std::string& text : texts) {
    for (std::string_view statement : splitStatements(text)) {
      if (firstLine(statement).empty()) continue;
      ++outcome.sent;
      try {
        target.execute(std::string(statement));
      } catch (const DbError& e) {
        ++outcome.failed;
        if (!outcome.firstError) {
          outcome.firstError = e;
          outcome.firstFailed = keyLine(statement);
        }
        if (!target.isOpen()) return outcome;
      }
    }
  }
  return outcome;
}

std::vector<std::string> foreignKeyNames(const std::vector<std::string>& texts) {
  static constexpr std::string_view kAlter = "ALTER TABLE ", kAdd = " ADD CONSTRAINT ", kForeign = " FOREIGN KEY";
  std::vector<std::string> names;
  for (const std::string& text : texts) {
    for (std::string_view statement : splitStatements(text)) {
      const std::string line = keyLine(statement);
      if (line.empty()) continue;
      const size_t add = line.find(kAdd), foreign = line.find(kForeign);
      if (!line.starts_with(kAlter) || add == std::string::npos || foreign == std::string::npos || foreign < add) {
        names.push_back(line);
        continue;
      }
      const size_t name = add + kAdd.size();
      names.push_back(line.substr(name, foreign - name) + " on " + line.substr(kAlter.size(), add - kAlter.size()));
    }
  }
  return names;
}

std::string foreignKeyFailureText(const ForeignKeyOutcome& outcome) {
  if (!outcome.firstError) return {};
  return std::to_string(outcome.failed) + " of " + std::to_string(outcome.sent) + " foreign keys failed; the first: Error " +
         std::to_string(outcome.firstError->number()) + " " + outcome.firstError->description() + " (" + outcome.firstFailed + ")";
}

}  // namespace qb::cli
