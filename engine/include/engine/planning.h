#pragma once

#include <vector>

#include "convert/table_plan.h"
#include "copy/plan.h"
#include "db/mysql.h"
#include "db/pg.h"

namespace qb {

// What the open destination session tells the plans (its dialect, collations and settings), under
// the run's conventions (the window's by default).
Destination destinationOf(const MyConnection& cnnTarget, const Conventions& conventions = {});

// Reads the table and each table its foreign keys reference, and plans it. Throws DbError.
TablePlan readTablePlan(PgConnection& cnnSource, const TableRef& ref, const Destination& destination);

// The columns a user finds a row by: the primary key, else the first unique index; nullptr for
// neither.
const std::vector<KeyColumn>* rowKeyOf(const SourceTable& table);

// How the copy and the stream send the plan's column at `position`.
CopyField copyFieldOf(const TablePlan& plan, size_t position);

// The copy of a planned table: read in its own schema, whatever the search path says, into the
// destination table and columns the plan names.
CopyTable copyTableOf(const TablePlan& plan);

}  // namespace qb
