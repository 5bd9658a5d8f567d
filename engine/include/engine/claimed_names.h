#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "convert/conventions.h"
#include "db/error.h"

namespace qb {

// Which source table of a run each destination name belongs to. The first table to reach a name
// keeps it: a later one would drop, empty or fill the same destination table.
class ClaimedNames {
 public:
  explicit ClaimedNames(Conventions conventions = {}) : conventions_(std::move(conventions)) {}

  // The failure of a table whose destination name an earlier table took, or nothing after taking the
  // name for sTable. A name that cannot be converted is left to the table's own handler, which
  // reports it.
  std::optional<DbError> claim(const std::string& sTable);

 private:
  Conventions conventions_;  // the destination names are theirs
  std::map<std::string, std::string> owners_;
};

}  // namespace qb
