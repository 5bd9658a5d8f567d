#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "copy/plan.h"
#include "db/mysql.h"
#include "db/error.h"

namespace qb {

// A value the destination cannot take, named by its column and its row (rowName). CopyRows adds
// the table.
inline DbError valueFailure(long number, const CopyPlan& plan, size_t column, const std::string& rowName,
                            const std::string& reason) {
  return DbError(number, "column " + myQuoteIdent(plan.columns.at(column).targetName) + ", row " + rowName + ": " + reason);
}

// The row as a user finds it again: "id = 17", "(a, b) = (1, x)" by the plan's key read from the
// row's COPY text, else its number in the stream. Only for the error path: it reads the row again.
std::string rowName(const CopyPlan& plan, std::string_view row, int64_t rowNumber);

}  // namespace qb
