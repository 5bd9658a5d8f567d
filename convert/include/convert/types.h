#pragma once

#include <string>

#include "db/columns.h"

namespace qb {

// The MySQL type text of a source column, from its reported metadata alone; an auto-increment
// column becomes "bigint auto_increment UNIQUE ". Throws DbError(err::kOverflow) when a doubled
// size leaves the 32-bit range.
std::string MapColumnType(const FieldInfo& field);

}  // namespace qb
