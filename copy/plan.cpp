#include "copy/plan.h"

#include "db/mysql.h"
#include "db/pg.h"

namespace qb {

CopyPlan makeCopyPlan(CopyTable table) {
  CopyPlan plan;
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
    plan.select += sentExpression(field.sourceName, field.sent);
    plan.targetColumns += myQuoteIdent(field.targetName);
  }
  plan.select += table.ownRowsOnly ? " FROM ONLY " : " FROM ";
  if (!table.sourceSchema.empty()) plan.select += pgQuoteIdent(table.sourceSchema) + ".";
  plan.select += pgQuoteIdent(table.sourceName);
  plan.targetColumns += ")";
  return plan;
}

}  // namespace qb
