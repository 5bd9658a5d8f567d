#pragma once

#include "db/source_table.h"
#include "types/my_type.h"

namespace qb {

// The MySQL type of a source column, from its PostgreSQL type and modifier (the type table); an
// auto-increment column becomes MySQL's bigint counter.
MyType MapColumnType(const SourceColumn& column);

}  // namespace qb
