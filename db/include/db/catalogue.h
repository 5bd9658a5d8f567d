#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "db/pg.h"
#include "db/rowset.h"
#include "db/source_table.h"

namespace qb {

// The listing's view of the source catalogue, as schema rowsets with the OLE DB column names. Table
// names are the names as listed (not normalised). A table's own description is read with
// readSourceTable (db/source_table.h).

// The table a live move's way back keeps its state in on the source, in the schema its session
// creates tables in: the tool's, so never listed among the application's tables.
inline constexpr const char* kSourceStateTable = "quillbridge_reverse_state";

// TABLES: TABLE_CATALOG, TABLE_SCHEMA, TABLE_NAME, TABLE_TYPE (positions 0..3). The ordinary tables
// visible on the search path, partitioned tables once by their parent, TABLE_TYPE "TABLE". No views,
// materialized views, foreign tables, system catalogues or kSourceStateTable.
Rowset tablesRowset(PgConnection& conn);

// A query's rows under the rowset's column names (the query selects them in that order).
Rowset rowsetOf(const PgResult& res, std::vector<std::string> columns);

// The rows of a table (SELECT count(*) FROM it, its own rows and no inheriting table's), for the
// listing and the copy's progress. Throws DbError.
int64_t countRows(PgConnection& conn, const TableRef& table);

}  // namespace qb
