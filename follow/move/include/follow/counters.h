#pragma once

#include "convert/table_plan.h"
#include "db/pg.h"

namespace qb::follow {

// Reads again the value each sequence of the plan's columns would give next, as readTablePlan
// read it: the sequences go on while the source takes writes. Throws DbError.
void refreshNextValues(PgConnection& source, TablePlan& plan);

}  // namespace qb::follow
