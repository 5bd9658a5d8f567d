#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/source_table.h"
#include "types/type_table.h"
#include "types/value_form.h"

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
  // How a value too large for the row's stream is read apart from it; nullptr: always in the row.
  const LargeValueForm* large = nullptr;
};

// A value over this many bytes does not travel inside its row: the client would hold its text form
// several times over. Its row is read again on its own, the value in pieces (copy/large_rows.h).
// Small enough that a value under it costs a few MiB, large enough that the extra queries of a
// row over it are lost beside its transfer.
inline constexpr uint64_t kLargeValueBytes = 1024 * 1024;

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
  std::string from;           // " FROM ...": the source relation as the select names it
  // The columns whose values may be large. With any, the select reads each of them as NULL when its
  // value is large, and ends with one more field: NULL, or the row's address (its tableoid and
  // ctid) when a value was left out.
  std::vector<size_t> large;
};

// The source query lets the server do the cheap conversions the type table names (sentExpression).
CopyPlan makeCopyPlan(CopyTable table);

}  // namespace qb
