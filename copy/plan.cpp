#include "copy/plan.h"

#include <algorithm>
#include <cstdint>

#include "db/mysql.h"
#include "db/pg.h"
#include "db/pg_types.h"

namespace qb {

namespace {

enum class Select { AsIs, MinusOneForTrue, AsDouble, AsNumeric, AtUtc };

struct TypeRule {
  uint32_t oid;  // PostgreSQL type (domains resolved to their base type)
  Select select;
  ValueKind kind;
};

constexpr TypeRule kRules[] = {
    {pgtype::kBool, Select::MinusOneForTrue, ValueKind::Text},
    {pgtype::kBytea, Select::AsIs, ValueKind::Bytes},
    {pgtype::kFloat4, Select::AsDouble, ValueKind::Number},
    {pgtype::kFloat8, Select::AsIs, ValueKind::Number},
    {pgtype::kMoney, Select::AsNumeric, ValueKind::Number},
    {pgtype::kNumeric, Select::AsIs, ValueKind::Number},
    {pgtype::kDate, Select::AsIs, ValueKind::Temporal},
    {pgtype::kTimestamp, Select::AsIs, ValueKind::Temporal},
    {pgtype::kTimestamptz, Select::AtUtc, ValueKind::Temporal},
};

const TypeRule* ruleFor(uint32_t oid) {
  const auto it = std::find_if(std::begin(kRules), std::end(kRules), [oid](const TypeRule& r) { return r.oid == oid; });
  return it == std::end(kRules) ? nullptr : it;
}

std::string expression(const std::string& quotedName, Select select) {
  switch (select) {
    case Select::MinusOneForTrue: return "-(" + quotedName + "::integer)";
    // The shortest text of a real can read back as a double above the largest float (3.4028235e38);
    // as a double its text is the float's exact value.
    case Select::AsDouble: return quotedName + "::double precision";
    case Select::AsNumeric: return quotedName + "::numeric";
    case Select::AtUtc: return "(" + quotedName + " AT TIME ZONE 'UTC')";
    case Select::AsIs: break;
  }
  return quotedName;
}

}  // namespace

std::string sentExpression(const std::string& sourceName, uint32_t baseTypeOid) {
  const TypeRule* rule = ruleFor(baseTypeOid);
  return expression(pgQuoteIdent(sourceName), rule ? rule->select : Select::AsIs);
}

CopyTable copyTableOf(const SourceTable& table, const std::string& targetTable,
                      const std::vector<std::string>& targetColumns) {
  CopyTable copy{table.name, targetTable, {}, table.schema};
  copy.fields.reserve(table.columns.size());
  for (size_t i = 0; i < table.columns.size(); ++i)
    copy.fields.push_back({table.columns[i].field.name, targetColumns.at(i), table.columns[i].field.baseTypeOid});
  return copy;
}

CopyPlan makeCopyPlan(const CopyTable& table) {
  CopyPlan plan;
  plan.table = table.targetName;
  plan.select = "SELECT ";
  plan.targetColumns = "(";
  for (const CopyField& field : table.fields) {
    const TypeRule* rule = ruleFor(field.baseTypeOid);
    CopyColumn column{field.sourceName, field.targetName, rule ? rule->kind : ValueKind::Text};
    if (!plan.columns.empty()) {
      plan.select += ", ";
      plan.targetColumns += ",";
    }
    plan.select += sentExpression(field.sourceName, field.baseTypeOid);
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
