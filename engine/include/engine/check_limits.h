#pragma once

#include <vector>

#include "convert/table_plan.h"
#include "engine/table_check.h"

namespace qb {

// InnoDB's most columns in one table.
inline constexpr size_t kMaxInnodbColumns = 1017;

// What the destination refuses in a definition whatever the types: a table, column, index or key
// name holding a character MySQL names cannot hold (past U+FFFF: the server fails it with error
// 1300), and more columns than InnoDB takes (error 1117).
std::vector<Finding> limitFindings(const TablePlan& plan, const CheckTarget& target);

}  // namespace qb
