/*
 * Answers questions about a followed table from its plan alone, without a query; positions taken
 * and returned index plan.source.columns, not the columns list.
 */
#include "follow/followed_table.h"

#include "engine/planning.h"

#include "convert/conventions.h"
#include "db/pg.h"

namespace qb::follow {

bool FollowedTable::foldingCollation() const { return !keepsTextApart(plan.design.collation); }

size_t FollowedTable::columnNamed(const std::string& sourceName) const {
  // at() throws std::out_of_range for a position the plan lacks.
  for (size_t position : columns)
    if (plan.source.columns.at(position).field.name == sourceName) return position;
  return std::string::npos;
}

CopyField FollowedTable::field(size_t position) const { return copyFieldOf(plan, position); }

std::string FollowedTable::sourceText() const { return pgQuoteIdent(schema()) + "." + pgQuoteIdent(name()); }

}  // namespace qb::follow
