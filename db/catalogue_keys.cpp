#include "db/catalogue.h"

namespace qb {

namespace {

// The key of the table the listed name reaches on the search path, one row per key column in key
// order (conkey's order, not the columns' table order).
constexpr const char* kPrimaryKeysSql = R"sql(
SELECT current_database() AS "TABLE_CATALOG",
       n.nspname AS "TABLE_SCHEMA",
       c.relname AS "TABLE_NAME",
       a.attname AS "COLUMN_NAME",
       k.ord AS "ORDINAL",
       con.conname AS "PK_NAME"
FROM pg_constraint con
JOIN pg_class c ON c.oid = con.conrelid
JOIN pg_namespace n ON n.oid = c.relnamespace
CROSS JOIN LATERAL unnest(con.conkey) WITH ORDINALITY AS k(attnum, ord)
JOIN pg_attribute a ON a.attrelid = con.conrelid AND a.attnum = k.attnum
WHERE con.conrelid = to_regclass($1) AND con.contype = 'p'
ORDER BY k.ord
)sql";

}  // namespace

Rowset primaryKeysRowset(PgConnection& conn, const std::string& table) {
  PgResult res = conn.execParams(kPrimaryKeysSql, {pgQuoteIdent(table)});
  return rowsetOf(res, {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "COLUMN_NAME", "ORDINAL", "PK_NAME"});
}

}  // namespace qb
