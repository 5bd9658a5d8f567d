#pragma once

#include <string>
#include <vector>

#include "convert/table_script.h"

namespace qb {

// How a column's text in the source stream is checked and written.
enum class ValueKind {
  Text,      // written as it comes
  Number,    // NaN and the infinities have no MySQL equivalent
  Temporal,  // the infinities and BC dates have no MySQL equivalent
  Bytes,     // arrives as hex digits, stored as the bytes they stand for
};

struct CopyColumn {
  std::string sourceName;  // as PostgreSQL spells it
  std::string targetName;  // convert(sourceName)
  ValueKind kind = ValueKind::Text;
};

// What the copy of one table reads and writes, worked out once before the first row.
struct CopyPlan {
  std::string table;          // the destination table (normalised name)
  std::vector<CopyColumn> columns;
  std::string select;         // the source query, one expression per column
  std::string targetColumns;  // "(`a`,`b`)": the destination columns in source order
};

// The source query lets the server do the cheap conversions: booleans as -1/0, money as a plain
// number, timestamps with time zone as UTC wall-clock time. Everything else comes in its text form.
CopyPlan makeCopyPlan(const TableScript& table);

}  // namespace qb
