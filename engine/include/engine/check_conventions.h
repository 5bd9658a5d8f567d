#pragma once

#include <optional>
#include <vector>

#include "convert/table_plan.h"
#include "db/pg.h"
#include "engine/table_check.h"

namespace qb {

// What the run's conventions change beyond the plan's list, as changes: json as MySQL 8's JSON, text compared under a collation
// that folds case, accents or trailing blanks, an index or check whose name is not the source's.
std::vector<Finding> conventionFindings(const TablePlan& plan, const CheckTarget& target);

// Under a collation that folds case, accents or trailing blanks: per unique key over text, the rows
// whose values become equal and that the key would refuse, found by a query on the source (which
// folds as such collations do for case, accents and trailing blanks), with one example. Throws DbError.
// Where the destination's tables order text otherwise than the source database's collation (a C or
// POSIX source against a collation that is not code-point order, or the reverse): one change naming
// both. Throws DbError.
std::optional<Finding> orderingFinding(PgConnection& cnnSource, const Destination& destination);

std::vector<Finding> collationFindings(PgConnection& cnnSource, const TablePlan& plan, const CheckTarget& target);

}  // namespace qb
