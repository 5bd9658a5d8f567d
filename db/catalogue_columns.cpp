#include "db/catalogue.h"

namespace qb {

namespace {

// Every column of the table the listed name reaches, in column order, read in one query so that a
// wide table costs one round trip. A column of a domain type without a default of its own takes the
// domain's. A generated column's expression is not a default, and an identity column takes its
// values from its sequence without one.
constexpr const char* kColumnsSql = R"sql(
SELECT current_database() AS "TABLE_CATALOG",
       n.nspname AS "TABLE_SCHEMA",
       c.relname AS "TABLE_NAME",
       a.attname AS "COLUMN_NAME",
       a.attnum AS "ORDINAL_POSITION",
       CASE WHEN a.attgenerated = '' AND coalesce(d.adbin, dom.typdefaultbin) IS NOT NULL THEN '1' ELSE '0' END
         AS "COLUMN_HASDEFAULT",
       CASE WHEN a.attgenerated = '' THEN coalesce(pg_get_expr(d.adbin, d.adrelid), pg_get_expr(dom.typdefaultbin, 0)) END
         AS "COLUMN_DEFAULT",
       CASE WHEN a.attnotnull THEN '0' ELSE '1' END AS "IS_NULLABLE"
FROM pg_attribute a
JOIN pg_class c ON c.oid = a.attrelid
JOIN pg_namespace n ON n.oid = c.relnamespace
LEFT JOIN pg_attrdef d ON d.adrelid = a.attrelid AND d.adnum = a.attnum
LEFT JOIN pg_type dom ON dom.oid = a.atttypid AND dom.typtype = 'd'
WHERE a.attrelid = to_regclass($1) AND a.attnum > 0 AND NOT a.attisdropped
ORDER BY a.attnum
)sql";

}  // namespace

Rowset columnsRowset(PgConnection& conn, const std::string& table) {
  PgResult res = conn.execParams(kColumnsSql, {pgQuoteIdent(table)});
  return rowsetOf(res, {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "COLUMN_NAME", "ORDINAL_POSITION",
                 "COLUMN_HASDEFAULT", "COLUMN_DEFAULT", "IS_NULLABLE"});
}

}  // namespace qb
