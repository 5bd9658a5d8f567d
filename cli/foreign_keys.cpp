/*
 * Sends the foreign-key statements to the destination one by one and turns the refused ones into
 * readable text. Each text is split into statements, and a server error is stored beside the key's
 * short name while the loop goes on. Sending and listing share the two naming helpers, so a key
 * reads the same in both.
 */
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
  // Reached when no line qualified, so a statement of comments alone is still named by what is
  // left of it.
  return firstLine(statement);
}

// "`fk` on `table`" from the key's ALTER TABLE line; another line as it stands.
std::string keyName(const std::string& line) {
  static constexpr std::string_view kAlter = "ALTER TABLE ", kAdd = " ADD CONSTRAINT ", kForeign = " FOREIGN KEY";
  const size_t add = line.find(kAdd), foreign = line.find(kForeign);
  if (!line.starts_with(kAlter) || add == std::string::npos || foreign == std::string::npos || foreign < add) return line;
  const size_t name = add + kAdd.size();
  // "ALTER TABLE `a` ADD CONSTRAINT `fk` FOREIGN KEY (...)" gives "`fk` on `a`".
  return line.substr(name, foreign - name) + " on " + line.substr(kAlter.size(), add - kAlter.size());
}

}  // namespace

ForeignKeyOutcome applyForeignKeys(MyConnection& target, const std::vector<std::string>& texts, bool rowsThere) {
  ForeignKeyOutcome outcome;
  const SingleStatements single(target);
  // Over empty tables there is nothing to check: InnoDB then adds the key in place instead of
  // copying the table.
  struct ChecksOff {
    MyConnection& cnn;
    bool on;
    // Runs on every way out, early return and exceptions included, since the setting would
    // otherwise last for the rest of the session.
    ~ChecksOff() {
      if (!on || !cnn.isOpen()) return;
      try {
        cnn.execute("SET foreign_key_checks = 1");
      } catch (const DbError&) {
      }
    }
  } checksOff{target, !rowsThere};
  if (!rowsThere) target.execute("SET foreign_key_checks = 0");
  for (const std::string& text : texts) {
    for (std::string_view statement : splitStatements(text)) {
      if (firstLine(statement).empty()) continue;
      // Counted before sending, so a refused key is in both totals.
      ++outcome.sent;
      try {
        target.execute(std::string(statement));
      } catch (const DbError& e) {
        outcome.failures.emplace_back(keyName(keyLine(statement)), e);
        // Statements after a lost connection are neither sent nor counted.
        if (!target.isOpen()) return outcome;
      }
    }
  }
  return outcome;
}

std::vector<std::string> foreignKeyNames(const std::vector<std::string>& texts) {
  std::vector<std::string> names;
  for (const std::string& text : texts) {
    for (std::string_view statement : splitStatements(text)) {
      const std::string line = keyLine(statement);
      if (!line.empty()) names.push_back(keyName(line));
    }
  }
  return names;
}

std::string foreignKeyFailureText(const ForeignKeyOutcome& outcome) {
  if (outcome.failures.empty()) return {};
  std::string text = std::to_string(outcome.failed()) + " of " + std::to_string(outcome.sent) + " foreign keys failed: ";
  for (size_t i = 0; i < outcome.failures.size(); ++i) {
    const auto& [key, error] = outcome.failures[i];
    // Entries read "`fk` on `a`: Error 1452 ...", joined by "; ".
    text += (i ? "; " : "") + key + ": Error " + std::to_string(error.number()) + " " + error.description();
  }
  return text;
}

}  // namespace qb::cli
