#pragma once

#include <cstdint>
#include <string>

#include "db/pg.h"

namespace qb {

// The value the source sequence would give next (its start before first use), from its schema-qualified
// name as the catalogue gives it. Throws DbError when the sequence cannot be read.
int64_t nextSequenceValue(PgConnection& conn, const std::string& sequence);

}  // namespace qb
