/*
 * Turns what a table's conversion drops or alters into findings, filtered by what the run does at
 * the destination. The left-behind items and recorded changes come first, each with its own test,
 * because some concern tables that already exist. The rest describes tables the run creates and is
 * reached only then.
 */
#include "engine/table_check.h"

#include "convert/foreign_key_script.h"

namespace qb {

const char* severityName(Severity severity) {
  switch (severity) {
    case Severity::Fails: return "fails";
    case Severity::Changes: return "changes";
    case Severity::StaysBehind: return "stays behind";
  }
  return "fails";
}

std::vector<Finding> carriedFindings(const TablePlan& plan, const CheckTarget& target) {
  std::vector<Finding> out;
  const CarriedDefinitions& carried = plan.carried;
  for (const LeftBehind& item : carried.leftBehind) {
    // What belongs to the table's definition stays behind only where the run creates the table.
    const bool definition = item.kind != "trigger" && item.kind != "rule";
    if (definition && !target.createsTables) continue;
    if (item.kind == "index" && !target.writesIndexes) continue;
    // Only these two kinds are named after a column; for the others the column stays empty and the
    // text names the object.
    const std::string column = item.kind == "generated column" || item.kind == "counter" ? item.name : "";
    // A part of the table's definition it is converted without changes the table; an object of its
    // own stays behind.
    out.push_back({column, item.kind + " \"" + item.name + "\" is not converted: " + item.reason, std::nullopt, {},
                   definition ? Severity::Changes : Severity::StaysBehind});
  }
  // Stands before the return below because changeApplies weighs all three flags itself, so a
  // change may count for a run that creates no table.
  for (const Change& c : carried.changes)
    if (changeApplies(c, target.createsTables, target.writesIndexes, target.copiesRows))
      out.push_back({c.column, c.text, std::nullopt, {}, Severity::Changes});
  if (!target.createsTables) return out;
  if (target.writesIndexes)
    for (const auto& [index, column] : carried.virtualColumns)
      out.push_back({"", "index \"" + index + "\" indexes its expression through a virtual column " + quoted(column) +
                             " added to the table: MariaDB indexes no expression itself",
                     std::nullopt, {}, Severity::Changes});
  for (const ChangedComment& c : carried.changedComments)
    out.push_back({c.column, c.reason, std::nullopt, {}, Severity::Changes});
  for (size_t i = 0; i < plan.source.columns.size(); ++i) {
    const SourceColumn& column = plan.source.columns[i];
    // PostgreSQL refuses a plain explicit value for an ALWAYS identity, a guard that
    // auto_increment does not have. Design types are matched to source columns by position, and
    // at() throws if the design has fewer.
    if (column.identity == ColumnIdentity::Always && plan.design.columnTypes.at(i).autoIncrement)
      out.push_back({column.field.name,
                     "GENERATED ALWAYS AS IDENTITY: the destination's auto_increment column accepts explicit values too",
                     std::nullopt, {}, Severity::Changes});
  }
  // One finding per lost part: a key written without two of its parts gives two findings.
  if (target.writesForeignKeys)
    for (const ForeignKeyStatement& key : foreignKeyStatements(plan.source, plan.names, &carried))
      for (const std::string& lost : key.lost)
        out.push_back({"", "foreign key " + quoted(key.name) + " is written without " + lost + ": MySQL cannot keep it",
                       std::nullopt, {}, Severity::Changes});
  return out;
}

}  // namespace qb
