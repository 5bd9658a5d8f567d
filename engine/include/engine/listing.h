#pragma once

#include <string>
#include <vector>

#include "db/pg.h"

namespace qb {

// The names the listing offers, in its order, without their counts. Throws DbError.
std::vector<std::string> ListedTableNames(PgConnection& cnnSource);

}  // namespace qb
