/*
 * Reads a table's plan, where one position indexes source columns, destination names and column
 * rules alike.
 */
#include "follow/followed_table.h"

#include "convert/conventions.h"
#include "db/pg.h"

namespace qb::follow {

bool FollowedTable::foldingCollation() const { return !keepsTextApart(plan.design.collation); }

// Searches only the positions in `columns`, so a plan column not listed there also gives npos.
size_t FollowedTable::columnNamed(const std::string& sourceName) const {
  for (size_t position : columns)
    if (plan.source.columns.at(position).field.name == sourceName) return position;
  return std::string::npos;
}

// An npos from columnNamed makes at() throw std::out_of_range.
CopyField FollowedTable::field(size_t position) const {
  const PgTypeRule& rule = plan.design.columnRules.at(position);
  return {plan.source.columns.at(position).field.name, plan.names.columns.at(position), rule.sent, rule.kind};
}

// Each part is quoted separately, so a dot inside a name stays part of it.
std::string FollowedTable::sourceText() const { return pgQuoteIdent(schema()) + "." + pgQuoteIdent(name()); }

}  // namespace qb::follow
