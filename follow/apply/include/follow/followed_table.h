#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "convert/table_plan.h"
#include "copy/plan.h"
#include "follow/pgoutput.h"

namespace qb::follow {

// A source table whose changes the follow applies: a view of its plan, as the source's catalogue was
// last read, limited to the columns the destination table has and the stream sends.
struct FollowedTable {
  TablePlan plan;
  std::string target;           // the destination table
  std::vector<size_t> columns;  // in plan.source.columns, in source column order
  // The relation shapes the stream sent that need nothing of the destination: the plan's, and the
  // older ones a replay sends again after a schema change.
  std::vector<std::vector<RelationColumn>> shapes;
  bool dropped = false;  // gone from the source: the destination keeps it, nothing is applied

  const std::string& schema() const { return plan.source.schema; }
  const std::string& name() const { return plan.source.name; }
  // The table's collation folds case, accents or trailing blanks: a row is found by its text
  // byte for byte, as PostgreSQL tells rows apart.
  bool foldingCollation() const;
  // The followed column of that source name: its position in plan.source.columns, or npos.
  size_t columnNamed(const std::string& sourceName) const;
  // How the copy sent the plan's column `position`.
  CopyField field(size_t position) const;
  // "schema"."name"
  std::string sourceText() const;
};

}  // namespace qb::follow
