#pragma once

#include <string>
#include <vector>

#include "db/pg.h"

namespace qb {

// The ordinary tables of one schema (partitioned tables once, by their parent), by name in "C"
// order, kSourceStateTable left out. Empty for a schema that holds none; a schema that does not exist
// is an error.
std::vector<std::string> schemaTables(PgConnection& conn, const std::string& schema);

}  // namespace qb
