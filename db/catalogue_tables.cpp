#include "db/catalogue.h"

#include <charconv>

#include "db/error.h"

namespace qb {

namespace {

// Only what an unqualified name reaches: pg_table_is_visible drops tables shadowed by an earlier
// schema of the search path and tables of schemas not on it. Partitions are reached through their
// parent, so only the parent is listed. An extension's own tables (PostGIS's spatial_ref_sys) are the
// extension's, not the application's, and the run lists them as left behind. The "C" collation keeps the order independent of the locale.
constexpr const char* kTablesQuery = R"(SELECT pg_catalog.current_database(), n.nspname, c.relname, 'TABLE'
FROM pg_catalog.pg_class c
JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace
WHERE c.relkind IN ('r', 'p')
  AND NOT c.relispartition
  AND pg_catalog.pg_table_is_visible(c.oid)
  AND n.nspname NOT IN ('pg_catalog', 'information_schema')
  AND n.nspname NOT LIKE 'pg\_toast%'
  AND c.relname <> $1
  AND NOT EXISTS (SELECT 1 FROM pg_catalog.pg_depend d
                  WHERE d.classid = 'pg_catalog.pg_class'::pg_catalog.regclass AND d.objid = c.oid AND d.deptype = 'e')
ORDER BY c.relname COLLATE "C")";

}  // namespace

Rowset tablesRowset(PgConnection& conn) {
  PgResult res = conn.execParams(kTablesQuery, {kSourceStateTable});
  return rowsetOf(res, {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "TABLE_TYPE"});
}

int64_t countRows(PgConnection& conn, const TableRef& table) {
  // Its own rows (a partitioned table's, its partitions'), not those of the tables that inherit from
  // it, as the copy reads them.
  const std::string name = table.sqlName();
  const PgResult res = conn.execParams(
      "SELECT count(*) FROM " + name +
          " WHERE tableoid = to_regclass($1) OR tableoid IN (SELECT relid FROM pg_partition_tree(to_regclass($1)))",
      {name});
  const std::string_view text = res.value(0, 0);
  int64_t rows = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), rows);
  if (ec != std::errc() || end != text.data() + text.size()) throw errorFor(err::kTypeMismatch);
  return rows;
}

}  // namespace qb
