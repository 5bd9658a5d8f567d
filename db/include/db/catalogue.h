#pragma once

#include <string>
#include <vector>

#include "db/pg.h"
#include "db/rowset.h"

namespace qb {

// The source's catalogue as schema rowsets with the OLE DB column names. Every table name below is
// the name as listed (not normalised), and every per-table rowset is about the table that name
// reaches unqualified on the connection's search path: the queries resolve it with
// to_regclass(<the name as a quoted identifier>) and give no rows when it reaches no table.
// One file per rowset: catalogue_tables.cpp, catalogue_columns.cpp, catalogue_keys.cpp,
// catalogue_indexes.cpp.

// TABLES: TABLE_CATALOG, TABLE_SCHEMA, TABLE_NAME, TABLE_TYPE (positions 0..3). The ordinary tables
// visible on the search path, partitioned tables once by their parent, TABLE_TYPE "TABLE". No views,
// materialized views, foreign tables or system catalogues.
Rowset tablesRowset(PgConnection& conn);

// COLUMNS for one table, one row per column in column order: TABLE_CATALOG, TABLE_SCHEMA,
// TABLE_NAME, COLUMN_NAME, ORDINAL_POSITION, COLUMN_HASDEFAULT, COLUMN_DEFAULT, IS_NULLABLE.
Rowset columnsRowset(PgConnection& conn, const std::string& table);

// PRIMARY_KEYS for one table, in key order: TABLE_CATALOG, TABLE_SCHEMA, TABLE_NAME, COLUMN_NAME,
// ORDINAL, PK_NAME.
Rowset primaryKeysRowset(PgConnection& conn, const std::string& table);

// INDEXES for one table: TABLE_CATALOG, TABLE_SCHEMA, TABLE_NAME, INDEX_NAME, PRIMARY_KEY, UNIQUE,
// ORDINAL_POSITION, COLUMN_NAME. The rows of one index together, in column order. Indexes over an
// expression are left out; partial indexes are listed as full ones; INCLUDE columns are not listed.
Rowset indexesRowset(PgConnection& conn, const std::string& table);

// A query's rows under the rowset's column names (the query selects them in that order).
Rowset rowsetOf(const PgResult& res, std::vector<std::string> columns);

// The row count query of the listing: SELECT count(*) FROM "name" (quoted, no schema), as decimal text.
std::string countRows(PgConnection& conn, const std::string& table);

}  // namespace qb
