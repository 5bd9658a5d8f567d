#pragma once

#include <cstdint>
#include <string>

#include "copy/plan.h"
#include "db/mysql.h"
#include "db/error.h"

namespace qb {

// A value the destination cannot take, named by its column and row. CopyRows adds the table.
inline DbError valueFailure(long number, const CopyPlan& plan, size_t column, int64_t row, const std::string& reason) {
  return DbError(number, "column " + myQuoteIdent(plan.columns.at(column).targetName) + ", row " + std::to_string(row) + ": " +
                             reason);
}

}  // namespace qb
