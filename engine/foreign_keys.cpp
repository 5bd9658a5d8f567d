/*
 * Sends foreign keys statement by statement, gathering refusals instead of throwing them, and
 * renders the same keys as labels, script text or one failure line.
 */
#include "engine/foreign_keys.h"

#include "convert/names.h"
#include "db/statement_text.h"
#include "session_table.h"

namespace qb {

namespace {

std::string keyName(const TableKeys& table, const ForeignKeyStatement& key) {
  return quoted(key.name) + " on " + quoted(table.table);
}

}  // namespace

ForeignKeyOutcome applyForeignKeys(MyConnection& target, const std::vector<TableKeys>& tables, bool rowsThere) {
  ForeignKeyOutcome outcome;
  const SingleStatements single(target);
  // Over empty tables there is nothing to check: InnoDB then adds the key in place instead of
  // copying the table.
  struct ChecksOff {
    MyConnection& cnn;
    bool on;
    ~ChecksOff() {
      // Runs on the early return and on exceptions too, so an open session does not keep its
      // checks off.
      if (!on || !cnn.isOpen()) return;
      // A DbError leaving this destructor during unwinding would end the program.
      try {
        cnn.execute("SET foreign_key_checks = 1");
      } catch (const DbError&) {
      }
    }
  } checksOff{target, !rowsThere};
  // Unlike a refused key, an error here reaches the caller.
  if (!rowsThere) target.execute("SET foreign_key_checks = 0");
  for (const TableKeys& table : tables) {
    for (const ForeignKeyStatement& key : table.keys) {
      for (std::string_view statement : splitStatements(key.text)) {
        if (firstLine(statement).empty()) continue;
        // Counts statements, not keys, and before sending: three sent with one refused reads "1 of
        // 3".
        ++outcome.sent;
        try {
          target.execute(std::string(statement));
        } catch (const DbError& e) {
          outcome.failures.emplace_back(keyName(table, key), e);
          // The rest stay uncounted: a connection lost at the second of five leaves `sent` at 2.
          if (!target.isOpen()) return outcome;
        }
      }
    }
  }
  return outcome;
}

std::vector<std::string> foreignKeyNames(const std::vector<TableKeys>& tables) {
  std::vector<std::string> names;
  for (const TableKeys& table : tables)
    for (const ForeignKeyStatement& key : table.keys) names.push_back(keyName(table, key));
  return names;
}

std::string foreignKeyText(const std::vector<TableKeys>& tables) {
  std::string text;
  for (const TableKeys& table : tables)
    for (const ForeignKeyStatement& key : table.keys) text += scriptStatement(key.text);
  return text;
}

std::string foreignKeyFailureText(const ForeignKeyOutcome& outcome) {
  if (outcome.failures.empty()) return {};
  std::string text = std::to_string(outcome.failed()) + " of " + std::to_string(outcome.sent) + " foreign keys failed: ";
  for (size_t i = 0; i < outcome.failures.size(); ++i) {
    const auto& [key, error] = outcome.failures[i];
    // The separator precedes every entry but the first, so none trails.
    text += (i ? "; " : "") + key + ": " + failureText(error.number(), error.description());
  }
  return text;
}

}  // namespace qb
