#include "db/catalogue.h"

namespace qb {

namespace {

// One row per key column of every index of the table the listed name reaches. An index with any
// expression is left out whole: MySQL could not name its columns. The predicate of a partial index
// is not read, so it is listed as a full one; INCLUDE columns sit at positions past indnkeyatts.
constexpr const char* kIndexesSql = R"sql(
SELECT current_database() AS "TABLE_CATALOG",
       n.nspname AS "TABLE_SCHEMA",
       t.relname AS "TABLE_NAME",
       i.relname AS "INDEX_NAME",
       CASE WHEN x.indisprimary THEN '1' ELSE '0' END AS "PRIMARY_KEY",
       CASE WHEN x.indisunique THEN '1' ELSE '0' END AS "UNIQUE",
       k.ord AS "ORDINAL_POSITION",
       a.attname AS "COLUMN_NAME"
FROM pg_index x
JOIN pg_class i ON i.oid = x.indexrelid
JOIN pg_class t ON t.oid = x.indrelid
JOIN pg_namespace n ON n.oid = t.relnamespace
CROSS JOIN LATERAL unnest(x.indkey::int2[]) WITH ORDINALITY AS k(attnum, ord)
JOIN pg_attribute a ON a.attrelid = x.indrelid AND a.attnum = k.attnum
WHERE x.indrelid = to_regclass($1)
  AND x.indexprs IS NULL
  AND k.ord <= x.indnkeyatts
ORDER BY i.relname COLLATE "C", k.ord
)sql";

}  // namespace

Rowset indexesRowset(PgConnection& conn, const std::string& table) {
  PgResult res = conn.execParams(kIndexesSql, {pgQuoteIdent(table)});
  return rowsetOf(res, {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "INDEX_NAME", "PRIMARY_KEY", "UNIQUE",
                 "ORDINAL_POSITION", "COLUMN_NAME"});
}

}  // namespace qb
