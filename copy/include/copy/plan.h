#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/source_table.h"
#include "types/type_table.h"

namespace qb {

// A column to copy: its name on both sides, and how its type's rule has it sent and checked.
struct CopyField {
  std::string sourceName;
  std::string targetName;
  SentAs sent = SentAs::AsIs;
  ValueKind kind = ValueKind::Text;
  // The destination holds characters, compared under the table's collation (not a time, a number or
  // JSON, whose text the destination writes its own way).
  bool collated = false;
};

// A table to copy, as the conversion worked it out.
struct CopyTable {
  std::string sourceName;  // the source table, read under this name
  std::string targetName;  // the destination table
  std::vector<CopyField> fields;
  std::string sourceSchema;  // the source table's schema; empty: the name as reached on the search path
  // The fields of the row's key (the primary key, else a unique one), by position: a refused value
  // names its row by them. Empty: by its position in the stream.
  std::vector<size_t> key;
  bool ownRowsOnly = false;  // tables inherit from it: read its own rows (ONLY), not theirs too
};

// What the copy of one table reads and writes, worked out once before the first row: the table's
// own columns and key (taken over from its CopyTable, not copied again) and the two texts they make.
struct CopyPlan {
  std::string table;  // the destination table (normalised name)
  std::vector<CopyField> columns;
  std::string select;         // the source query, one expression per column
  std::string targetColumns;  // "(`a`,`b`)": the destination columns in source order
  std::vector<size_t> key;    // as CopyTable::key
};

// The source query lets the server do the cheap conversions the type table names (sentExpression).
CopyPlan makeCopyPlan(CopyTable table);

}  // namespace qb
