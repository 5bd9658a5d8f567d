/*
 * Turns the source name into its destination name and inserts that into the owner map; whether the
 * insertion succeeds decides the answer.
 */
#include "engine/claimed_names.h"

#include "convert/names.h"

namespace qb {

std::optional<DbError> ClaimedNames::claim(const std::string& sTable) {
  std::string name;
  try {
    name = destinationTable(sTable, conventions_);
  } catch (const DbError&) {
    return std::nullopt;
  }
  // emplace leaves an existing entry alone, so `it` then points at the first owner.
  const auto [it, added] = owners_.emplace(name, sTable);
  if (added) return std::nullopt;
  return DbError(err::kNameTaken, "Table \"" + sTable + "\" was not converted: its destination table " +
                                      quoted(name) + " belongs to table \"" + it->second +
                                      "\" in this run, which stays as it is.");
}

}  // namespace qb
