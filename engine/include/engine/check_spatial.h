#pragma once

#include <vector>

#include "convert/table_plan.h"
#include "db/pg.h"
#include "engine/table_check.h"

namespace qb {

// What becomes of the table's spatial columns: a geography as a geometry of SRID 4326 (a change),
// and on MySQL 8 a geometry column without one SRID whose values mix several, read from the source
// (it fails: MySQL 8 takes a SPATIAL index only on a column of one SRID). Throws DbError.
std::vector<Finding> spatialFindings(PgConnection& cnnSource, const TablePlan& plan, const CheckTarget& target);

}  // namespace qb
