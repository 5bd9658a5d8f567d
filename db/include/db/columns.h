#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/data_type.h"

namespace qb {

inline constexpr uint32_t adFldIsNullable = 0x20;

// One column of a source table with the metadata a PostgreSQL ODBC driver reports for it (type
// number, sizes, nullability, auto-increment), plus what the row copy needs to read its values.
struct FieldInfo {
  std::string name;            // the column's name as PostgreSQL spells it
  DataTypeEnum type = adEmpty;
  int32_t definedSize = 0;
  uint8_t precision = 0;
  uint8_t numericScale = 0;
  uint32_t attributes = 0;     // adFldIsNullable when the column is nullable
  std::optional<bool> isAutoIncrement;  // ISAUTOINCREMENT
  uint32_t baseTypeOid = 0;    // PostgreSQL type, domains resolved to their base type
  std::string pgTypeName;      // format_type of the column, for messages
};

// A column's type as the catalogue gives it, domains followed down to their base type: what the
// conversion maps, apart from the metadata reported for the column.
struct PgColumnType {
  uint32_t oid = 0;
  int typmod = -1;             // the nearest modifier on the way down, -1 for none
  char typtype = 'b';          // pg_type.typtype of the base type
  char category = 'U';         // pg_type.typcategory of the base type
  bool autoIncrement = false;  // an integer or bigint identity column, or a NOT NULL serial one
  std::vector<std::string> enumLabels;  // an enum's labels in their order
  // pg_type.typname of the base type: an extension's type (PostGIS's geometry) has no fixed OID.
  std::string name;
  bool largeObject = false;  // the lo extension's type: an id of a large object
};

// What the catalogue says of a column, domains followed down to their base type.
struct CatalogueColumn {
  std::string name;
  uint32_t baseTypeOid = 0;
  int typmod = -1;          // the nearest modifier on the way down, -1 for none
  char typtype = 'b';       // pg_type.typtype of the base type
  char category = 'U';      // pg_type.typcategory of the base type
  std::string shown;        // format_type as declared
  bool notNull = false;
  bool identity = false;    // GENERATED ... AS IDENTITY
  bool serialDefault = false;  // a default that calls nextval
};

// The metadata reported for such a column.
FieldInfo describeColumn(const CatalogueColumn& column);

}  // namespace qb
