#pragma once

#include <vector>

#include "convert/table_plan.h"
#include "db/mysql.h"
#include "engine/table_check.h"

namespace qb::follow {

// What the destination must keep for --reverse to follow its changes back after the cut-over: a
// binary log (on at the cut-over, which records where it stood), of whole rows, a server id, a log
// kept long enough, and a login that may read it. Each lack is a finding with the statement that
// mends it. Throws DbError.
std::vector<Finding> reverseDestinationReadiness(MyConnection& target);

// The table's columns whose MySQL form does not read back as the value the source held. Throws
// nothing.
std::vector<Finding> reverseTableReadiness(const TablePlan& plan);

}  // namespace qb::follow
