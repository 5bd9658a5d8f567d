/*
 * Raises the destination table's auto-increment counter to the next value of the source column's
 * sequence, unless the rows already stored reach that value.
 */
#include "engine/auto_increment.h"

#include <string>
#include <vector>

namespace qb {

void CarryAutoIncrement(MyConnection& cnnTarget, const TablePlan& plan) {
  const SourceTable& source = plan.source;
  for (size_t i = 0; i < source.columns.size(); ++i) {
    if (!plan.design.columnTypes.at(i).autoIncrement) continue;
    // MySQL keeps one counter a table.
    const std::optional<int64_t>& next = source.columns[i].nextValue;
    if (!next) return;
    const std::string table = quoted(plan.names.table);
    MyResult largest = cnnTarget.query("SELECT MAX(" + quoted(plan.names.columns.at(i)) + ") FROM " + table);
    std::vector<std::optional<std::string>> row;
    const bool hasRows = largest.next(row) && !row.empty() && row[0];
    // With next at 101, a largest value of 100 sets the counter to 101, while 101 leaves it alone.
    if (hasRows && *next <= std::stoll(*row[0])) return;
    cnnTarget.execute("ALTER TABLE " + table + " AUTO_INCREMENT = " + std::to_string(*next));
    return;
  }
}

}  // namespace qb
