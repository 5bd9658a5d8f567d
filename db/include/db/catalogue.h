#pragma once

#include <string>
#include <vector>

#include "db/pg.h"
#include "db/rowset.h"

namespace qb {

// The listing's view of the source catalogue, as schema rowsets with the OLE DB column names. Table
// names are the names as listed (not normalised). A table's own description is read with
// readSourceTable (db/source_table.h).

// TABLES: TABLE_CATALOG, TABLE_SCHEMA, TABLE_NAME, TABLE_TYPE (positions 0..3). The ordinary tables
// visible on the search path, partitioned tables once by their parent, TABLE_TYPE "TABLE". No views,
// materialized views, foreign tables or system catalogues.
Rowset tablesRowset(PgConnection& conn);

// A query's rows under the rowset's column names (the query selects them in that order).
Rowset rowsetOf(const PgResult& res, std::vector<std::string> columns);

// The row count of the listing, of the table "name" (quoted, no schema) as ownRowCountSql counts it, as
// decimal text.
std::string countRows(PgConnection& conn, const std::string& table);

// The query counting a table's own rows (a partitioned table's, its partitions'), not those of the
// tables that inherit from it, as the copy reads them; $1 is the same name as text.
std::string ownRowCountSql(const std::string& sqlName);

}  // namespace qb
