#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/source_table.h"

namespace qb {

// How a column's text in the source stream is checked and written.
enum class ValueKind {
  Text,      // written as it comes
  Number,    // NaN and the infinities have no MySQL equivalent
  Temporal,  // the infinities and BC dates have no MySQL equivalent
  Bytes,     // arrives as hex digits, stored as the bytes they stand for
};

// A column to copy: its name on both sides and its PostgreSQL type (domains resolved to their base).
struct CopyField {
  std::string sourceName;
  std::string targetName;
  uint32_t baseTypeOid = 0;
};

// A table to copy, as the conversion worked it out.
struct CopyTable {
  std::string sourceName;  // the source table, read under this name
  std::string targetName;  // the destination table
  std::vector<CopyField> fields;
  std::string sourceSchema;  // the source table's schema; empty: the name as reached on the search path
};

// The copy of a described source table: read in its own schema, whatever the search path says, into
// the destination table and columns named (targetColumns in the source's column order).
CopyTable copyTableOf(const SourceTable& table, const std::string& targetTable,
                      const std::vector<std::string>& targetColumns);

struct CopyColumn {
  std::string sourceName;  // as PostgreSQL spells it
  std::string targetName;
  ValueKind kind = ValueKind::Text;
};

// What the copy of one table reads and writes, worked out once before the first row.
struct CopyPlan {
  std::string table;          // the destination table (normalised name)
  std::vector<CopyColumn> columns;
  std::string select;         // the source query, one expression per column
  std::string targetColumns;  // "(`a`,`b`)": the destination columns in source order
};

// The expression the source query reads a column by (its name quoted), as the copy sends it.
std::string sentExpression(const std::string& sourceName, uint32_t baseTypeOid);

// The source query lets the server do the cheap conversions: booleans as -1/0, money as a plain
// number, timestamps with time zone as UTC wall-clock time. Everything else comes in its text form.
CopyPlan makeCopyPlan(const CopyTable& table);

}  // namespace qb
