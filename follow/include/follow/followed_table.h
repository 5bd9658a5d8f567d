#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "copy/plan.h"

namespace qb::follow {

// A source table whose changes the follow applies: where they go, and each column as the copy sent it.
struct FollowedTable {
  std::string schema;  // on the source
  std::string name;
  std::string target;  // the destination table
  std::vector<CopyField> fields;  // the columns the destination table has, in source column order
  // The table's collation folds case, accents or trailing blanks: a row is found by its text
  // byte for byte, as PostgreSQL tells rows apart.
  bool foldingCollation = false;
};

}  // namespace qb::follow
