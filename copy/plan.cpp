#include "copy/plan.h"

#include "db/mysql.h"
#include "db/pg.h"

namespace qb {

CopyPlan makeCopyPlan(const CopyTable& table) {
  CopyPlan plan;
  plan.table = table.targetName;
  plan.key = table.key;
  plan.select = "SELECT ";
  plan.targetColumns = "(";
  for (const CopyField& field : table.fields) {
    CopyColumn column{field.sourceName, field.targetName, field.kind};
    if (!plan.columns.empty()) {
      plan.select += ", ";
      plan.targetColumns += ",";
    }
    plan.select += sentExpression(field.sourceName, field.sent);
    plan.targetColumns += myQuoteIdent(column.targetName);
    plan.columns.push_back(std::move(column));
  }
  plan.select += " FROM ";
  if (!table.sourceSchema.empty()) plan.select += pgQuoteIdent(table.sourceSchema) + ".";
  plan.select += pgQuoteIdent(table.sourceName);
  plan.targetColumns += ")";
  return plan;
}

}  // namespace qb
