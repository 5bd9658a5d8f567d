/*
 * Builds the SQL pieces for copying one table: the source SELECT, its FROM clause and the target
 * column list. One loop fills both lists, so position i is the same column in each, and a large
 * value is selected as NULL.
 */
#include "copy/plan.h"

#include "db/mysql.h"
#include "db/pg.h"

namespace qb {

namespace {

std::string largeTest(const CopyField& field) {
  return field.large->isLarge(pgQuoteIdent(field.sourceName), kLargeValueBytes);
}

}  // namespace

CopyPlan makeCopyPlan(CopyTable table) {
  CopyPlan plan;
  // Only these three members are moved out; table's source names and ownRowsOnly are still read
  // below.
  plan.table = std::move(table.targetName);
  plan.key = std::move(table.key);
  plan.columns = std::move(table.fields);
  plan.select = "SELECT ";
  plan.targetColumns = "(";
  for (size_t i = 0; i < plan.columns.size(); ++i) {
    const CopyField& field = plan.columns[i];
    if (i) {
      plan.select += ", ";
      plan.targetColumns += ",";
    }
    const std::string value = sentExpression(field.sourceName, field.sent);
    if (field.large) {
      plan.select += "CASE WHEN " + largeTest(field) + " THEN NULL ELSE " + value + " END";
      plan.large.push_back(i);
    } else {
      plan.select += value;
    }
    plan.targetColumns += myQuoteIdent(field.targetName);
  }
  // One extra last column is NULL unless some field is large; then it holds the row's address,
  // such as 16423(0,7). The tableoid is needed because partitions can repeat a ctid.
  if (!plan.large.empty()) {
    plan.select += plan.columns.empty() ? "" : ", ";
    plan.select += "CASE WHEN ";
    for (size_t n = 0; n < plan.large.size(); ++n)
      plan.select += (n ? " OR " : "") + largeTest(plan.columns[plan.large[n]]);
    plan.select += " THEN tableoid::text || ctid::text END";
  }
  plan.from = table.ownRowsOnly ? " FROM ONLY " : " FROM ";
  if (!table.sourceSchema.empty()) plan.from += pgQuoteIdent(table.sourceSchema) + ".";
  plan.from += pgQuoteIdent(table.sourceName);
  plan.select += plan.from;
  plan.targetColumns += ")";
  return plan;
}

}  // namespace qb
