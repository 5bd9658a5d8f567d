/*
 * Runs the checks of one table. The table design fixes the destination types, and both the
 * definition findings and the row tests are derived from it. One query then counts, on the source,
 * the rows that fail each test, and every non-zero count becomes a finding after those of the
 * definition.
 */
#include "actions/referenced_types.h"
#include "actions/table_check.h"

namespace qb {

TableCheck checkTable(PgConnection& cnnSource, const SourceTable& table, const CheckTarget& target,
                      const SelectedTables& selected) {
  TableCheck result;
  result.target = convert(table.name);
  const TableDesign design =
      designTable(table, target.dialect, referencedTypesOf(cnnSource, table), target.collation);
  result.findings = definitionFindings(table, design, target, selected);
  const std::vector<RowCheck> checks = rowChecks(table, design, target);
  const ExampleKey key = exampleKeyOf(table);
  const PgResult res = cnnSource.exec(rowCheckQuery(table, checks, key));
  result.rows = std::stoll(std::string(res.value(0, 0)));
  for (size_t i = 0; i < checks.size(); ++i) {
    // Column 0 holds the table's row count, then each check has a count and an example: check 0
    // reads columns 1 and 2, check 2 reads 5 and 6.
    const int column = 1 + 2 * static_cast<int>(i);
    const int64_t rows = std::stoll(std::string(res.value(0, column)));
    if (rows == 0) continue;
    const std::string example = key.label + " = " + res.optValue(0, column + 1).value_or("NULL");
    result.findings.push_back({checks[i].column, checks[i].reason, rows, example});
  }
  return result;
}

}  // namespace qb
