#pragma once

#include <string>
#include <vector>

#include "db/columns.h"
#include "db/pg.h"

namespace qb {

// What building a table's script leaves for the rest of the table's conversion.
struct TableScript {
  std::string sourceName;              // the listed name; the source table is read under it
  std::string normalisedName;          // convert(sourceName): the destination table
  std::string script;                  // the statements, CR LF line ends
  std::vector<FieldInfo> fields;       // the source columns in order, for the row copy
};

// Builds the MySQL script of one source table: CREATE TABLE with a line per column (or, in
// add-column mode, one ALTER TABLE ... ADD COLUMN per column), then ADD PRIMARY KEY when the
// table has one. Reads the columns catalogue once. Throws DbError on any failure.
TableScript BuildTableScript(PgConnection& cnnSource, const std::string& sTable, bool addColumnMode);

}  // namespace qb
