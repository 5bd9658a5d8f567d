#pragma once

#include <string>

#include "db/pg.h"

namespace qb {

// One CREATE INDEX statement per source index of the table, in index name order, each ending in
// CR LF. Throws DbError on any failure.
std::string WriteIndexScript(PgConnection& cnnSource, const std::string& sTable, const std::string& normalisedName);

}  // namespace qb
