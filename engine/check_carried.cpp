#include "engine/table_check.h"

namespace qb {

std::vector<Finding> carriedFindings(const TablePlan& plan, const CheckTarget& target) {
  std::vector<Finding> out;
  const CarriedDefinitions& carried = plan.carried;
  for (const LeftBehind& item : carried.leftBehind) {
    // What belongs to the table's definition stays behind only where the run creates the table.
    const bool definition = item.kind != "trigger" && item.kind != "rule";
    if (definition && !target.createsTables) continue;
    if (item.kind == "index" && !target.writesIndexes) continue;
    const std::string column = item.kind == "generated column" ? item.name : "";
    out.push_back({column, item.kind + " \"" + item.name + "\" is not converted: " + item.reason, std::nullopt, {}});
  }
  if (!target.createsTables) return out;
  if (target.writesIndexes)
    for (const auto& [index, column] : carried.virtualColumns)
      out.push_back({"", "index \"" + index + "\" indexes its expression through a virtual column " + quoted(column) +
                             " added to the table: MariaDB indexes no expression itself",
                     std::nullopt, {}});
  for (const ChangedComment& c : carried.changedComments) out.push_back({c.column, c.reason, std::nullopt, {}});
  for (size_t i = 0; i < plan.source.columns.size(); ++i) {
    const SourceColumn& column = plan.source.columns[i];
    if (column.identity == ColumnIdentity::Always && plan.design.columnTypes.at(i).autoIncrement)
      out.push_back({column.field.name,
                     "GENERATED ALWAYS AS IDENTITY: the destination's auto_increment column accepts explicit values too",
                     std::nullopt, {}});
  }
  return out;
}

}  // namespace qb
