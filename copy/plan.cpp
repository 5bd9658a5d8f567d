#include "copy/plan.h"

#include <algorithm>
#include <cstdint>

#include "db/mysql.h"
#include "db/pg.h"

namespace qb {

namespace {

enum class Select { AsIs, MinusOneForTrue, AsDouble, AsNumeric, AtUtc };

struct TypeRule {
  uint32_t oid;  // PostgreSQL type (domains resolved to their base type)
  Select select;
  ValueKind kind;
};

constexpr TypeRule kRules[] = {
    {16, Select::MinusOneForTrue, ValueKind::Text},  // boolean
    {17, Select::AsIs, ValueKind::Bytes},            // bytea
    {700, Select::AsDouble, ValueKind::Number},      // real
    {701, Select::AsIs, ValueKind::Number},          // double precision
    {790, Select::AsNumeric, ValueKind::Number},     // money
    {1700, Select::AsIs, ValueKind::Number},         // numeric
    {1082, Select::AsIs, ValueKind::Temporal},       // date
    {1114, Select::AsIs, ValueKind::Temporal},       // timestamp
    {1184, Select::AtUtc, ValueKind::Temporal},      // timestamp with time zone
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
    plan.select += expression(pgQuoteIdent(field.sourceName), rule ? rule->select : Select::AsIs);
    plan.targetColumns += myQuoteIdent(column.targetName);
    plan.columns.push_back(std::move(column));
  }
  plan.select += " FROM " + pgQuoteIdent(table.sourceName);
  plan.targetColumns += ")";
  return plan;
}

}  // namespace qb
