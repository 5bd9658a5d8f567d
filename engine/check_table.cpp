/*
 * Checks one planned table and gathers its findings. Those that follow from the definition, the
 * plan and the destination come first. Then the source's rows are counted against the row checks,
 * many to a query, and each foreign key PostgreSQL has not validated gets a query of its own. Both
 * kinds of query take their example from the same key expression, so a finding can name a row to
 * look at.
 */
#include <algorithm>
#include <cstddef>
#include <utility>

#include "db/pg.h"
#include "engine/check_conventions.h"
#include "engine/check_limits.h"
#include "engine/check_spatial.h"
#include "engine/table_check.h"

namespace qb {

namespace {

// PostgreSQL takes at most 1,664 entries in a SELECT list, two a check: a table with more checks
// than that is read in more than one pass.
constexpr size_t kChecksPerPass = 800;

// The rows whose key columns are all set and name no row of the referenced table, and the least
// example key among them.
std::string orphanQuery(const SourceTable& table, const ForeignKey& fk, const ExampleKey& key) {
  const TableRef parent = TableRef::qualified(fk.referencedSchema, fk.referencedTable);
  std::string set, match;
  // For a key (a, b) referencing (x, y), set becomes "t.a IS NOT NULL AND t.b IS NOT NULL" and
  // match "r.x = t.a AND r.y = t.b". A row with a NULL in either column needs no parent, so it
  // must not be counted.
  for (size_t i = 0; i < fk.columns.size(); ++i) {
    const std::string own = "t." + pgQuoteIdent(table.columns.at(fk.columns[i].position).field.name);
    set += (i ? " AND " : "") + own + " IS NOT NULL";
    match += (i ? " AND " : "") + std::string("r.") + pgQuoteIdent(fk.referencedColumns[i]) + " = " + own;
  }
  return "SELECT count(*), min(" + key.expression + ") FROM " + table.ownRows() + " t WHERE " + set +
         " AND NOT EXISTS (SELECT 1 FROM " + parent.sqlName() + " r WHERE " + match + ")";
}

}  // namespace

TableCheck checkTable(PgConnection& cnnSource, const TablePlan& plan, const CheckTarget& target,
                      const SelectedTables& selected) {
  TableCheck result;
  const SourceTable& table = plan.source;
  const TableDesign& design = plan.design;
  result.target = plan.names.table;
  result.findings = definitionFindings(table, design, target, selected);
  for (Finding& f : carriedFindings(plan, target)) result.findings.push_back(std::move(f));
  for (Finding& f : destinationFindings(plan, target)) result.findings.push_back(std::move(f));
  for (Finding& f : missingKeyFindings(plan, target)) result.findings.push_back(std::move(f));
  for (Finding& f : conventionFindings(plan, target)) result.findings.push_back(std::move(f));
  for (Finding& f : collationFindings(cnnSource, plan, target)) result.findings.push_back(std::move(f));
  for (Finding& f : spatialFindings(cnnSource, plan, target)) result.findings.push_back(std::move(f));
  const std::vector<RowCheck> checks = rowChecks(table, design, target);
  const ExampleKey key = exampleKeyOf(table);
  // The first pass runs even with no checks, since its count(*) is what fills in the table's rows.
  // With 1,700 checks the passes take 800, 800 and 100.
  for (size_t first = 0; first == 0 || first < checks.size(); first += kChecksPerPass) {
    const std::vector<RowCheck> pass(checks.begin() + static_cast<std::ptrdiff_t>(first),
                                     checks.begin() + static_cast<std::ptrdiff_t>(std::min(checks.size(), first + kChecksPerPass)));
    const PgResult res = cnnSource.exec(rowCheckQuery(table, pass, key));
    result.rows = std::stoll(std::string(res.value(0, 0)));
    for (size_t i = 0; i < pass.size(); ++i) {
      // Column 0 is the count of all rows, then each check has a count and an example: check 0
      // reads columns 1 and 2, check 1 columns 3 and 4.
      const int column = 1 + 2 * static_cast<int>(i);
      const int64_t rows = std::stoll(std::string(res.value(0, column)));
      if (rows == 0) continue;
      const std::string example = key.label + " = " + res.optValue(0, column + 1).value_or("NULL");
      result.findings.push_back({pass[i].column, pass[i].reason, rows, example, pass[i].severity});
    }
  }
  for (Finding& f : limitFindings(plan, target)) result.findings.push_back(std::move(f));
  if (target.writesForeignKeys && target.copiesRows)
    for (const ForeignKey& fk : table.foreignKeys) {
      // PostgreSQL has already proved a validated key against its rows, so only the others cost a
      // query.
      if (fk.validated) continue;
      const PgResult res = cnnSource.exec(orphanQuery(table, fk, key));
      const int64_t rows = std::stoll(std::string(res.value(0, 0)));
      if (rows == 0) continue;
      result.findings.push_back({"", "foreign key \"" + fk.name + "\" is NOT VALID in PostgreSQL and rows lack their "
                                     "parent: the destination refuses the key (1452)",
                                 rows, key.label + " = " + res.optValue(0, 1).value_or("NULL")});
    }
  return result;
}

}  // namespace qb
