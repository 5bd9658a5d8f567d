#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/pg.h"

namespace qb {

inline constexpr uint32_t adFldIsNullable = 0x20;

// One column of a source table with the metadata a PostgreSQL ODBC driver reports for it (type
// number, sizes, nullability, auto-increment), plus what the row copy needs to read its values.
struct FieldInfo {
  std::string name;            // the column's name as PostgreSQL spells it
  int type = 0;                // access layer DataTypeEnum number
  int32_t definedSize = 0;
  uint8_t precision = 0;
  uint8_t numericScale = 0;
  uint32_t attributes = 0;     // adFldIsNullable when the column is nullable
  std::optional<bool> isAutoIncrement;  // ISAUTOINCREMENT
  uint32_t baseTypeOid = 0;    // PostgreSQL type, domains resolved to their base type
  std::string pgTypeName;      // format_type of the column, for messages
};

// The columns of the table the listed name reaches unqualified, in column order. Throws DbError when
// there is no such table.
std::vector<FieldInfo> describeTable(PgConnection& conn, const std::string& table);

}  // namespace qb
