#pragma once

#include "convert/table_plan.h"
#include "db/mysql.h"

namespace qb {

// After a table's rows are committed into a table this run did not create (whose CREATE TABLE would
// have carried the counter): when the source sequence behind its auto-increment column is ahead of
// the largest copied id (rows deleted at the end), the destination's counter is set to the
// sequence's next value, so new rows never take an id the source already gave out. Throws DbError.
void CarryAutoIncrement(MyConnection& cnnTarget, const TablePlan& plan);

}  // namespace qb
