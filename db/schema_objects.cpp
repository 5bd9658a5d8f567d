#include "db/schema_objects.h"

namespace qb {

namespace {

// A sequence is left behind when no column owns it (serial and identity columns carry theirs as the
// destination's counter) and it is not the default of one NOT NULL integer column alone (which
// becomes an AUTO_INCREMENT column all the same); and, owned or not, when the defaults of several
// tables take their numbers from it, as each destination table counts alone. A sequence is printed
// as the statement that would make it. An extension's members are its own, not the application's:
// the extension is one entry, and each of its tables (never listed for the run) one more.
constexpr const char* kObjectsSql = R"sql(
WITH nsp AS (
  SELECT oid, nspname FROM pg_namespace WHERE nspname = ANY ($1::text[])
),
ext AS (
  SELECT objid FROM pg_depend WHERE deptype = 'e'
)
SELECT * FROM (
  SELECT CASE c.relkind WHEN 'v' THEN 'view' ELSE 'materialized view' END AS kind, n.nspname::text AS schema,
         c.relname::text AS name, pg_get_viewdef(c.oid) AS definition, NULL::text AS shared_by
  FROM pg_class c JOIN nsp n ON n.oid = c.relnamespace
  WHERE c.relkind IN ('v', 'm') AND c.oid NOT IN (SELECT objid FROM ext)
  UNION ALL
  SELECT CASE p.prokind WHEN 'p' THEN 'procedure' ELSE 'function' END, n.nspname::text,
         p.proname || '(' || pg_get_function_identity_arguments(p.oid) || ')', pg_get_functiondef(p.oid), NULL
  FROM pg_proc p JOIN nsp n ON n.oid = p.pronamespace
  WHERE p.prokind IN ('f', 'p') AND p.oid NOT IN (SELECT objid FROM ext)
  UNION ALL
  SELECT 'sequence', n.nspname::text, c.relname::text,
         format('CREATE SEQUENCE %I.%I AS %s INCREMENT %s MINVALUE %s MAXVALUE %s START %s%s', n.nspname, c.relname,
                format_type(s.seqtypid, NULL), s.seqincrement, s.seqmin, s.seqmax, s.seqstart,
                CASE WHEN s.seqcycle THEN ' CYCLE' ELSE '' END),
         CASE WHEN u.tables > 1 THEN u.names END
  FROM pg_class c JOIN nsp n ON n.oid = c.relnamespace JOIN pg_sequence s ON s.seqrelid = c.oid
  CROSS JOIN LATERAL (
    SELECT count(DISTINCT ad.adrelid) AS tables, count(*) AS columns,
           count(*) FILTER (WHERE a.attnotnull AND a.atttypid IN ('int2'::regtype, 'int4'::regtype, 'int8'::regtype))
             AS counters,
           string_agg(DISTINCT format('%I.%I', tn.nspname, t.relname), ', ') AS names
    FROM pg_depend d
    JOIN pg_attrdef ad ON ad.oid = d.objid
    JOIN pg_attribute a ON a.attrelid = ad.adrelid AND a.attnum = ad.adnum
    JOIN pg_class t ON t.oid = ad.adrelid
    JOIN pg_namespace tn ON tn.oid = t.relnamespace
    WHERE d.classid = 'pg_attrdef'::regclass AND d.refclassid = 'pg_class'::regclass AND d.refobjid = c.oid
  ) u
  WHERE c.relkind = 'S' AND c.oid NOT IN (SELECT objid FROM ext)
    AND (u.tables > 1
         OR (NOT EXISTS (SELECT 1 FROM pg_depend d WHERE d.classid = 'pg_class'::regclass AND d.objid = c.oid
                         AND d.refclassid = 'pg_class'::regclass AND d.refobjsubid > 0 AND d.deptype IN ('a', 'i'))
             AND NOT (u.columns = 1 AND u.counters = 1)))
  UNION ALL
  SELECT 'extension', n.nspname::text, e.extname::text, format('CREATE EXTENSION %I VERSION %L', e.extname, e.extversion),
         NULL
  FROM pg_extension e JOIN nsp n ON n.oid = e.extnamespace
  UNION ALL
  SELECT 'extension table', n.nspname::text, c.relname::text, 'a table of the extension ' || e.extname, NULL
  FROM pg_depend d
  JOIN pg_class c ON c.oid = d.objid AND c.relkind IN ('r', 'p')
  JOIN nsp n ON n.oid = c.relnamespace
  JOIN pg_extension e ON e.oid = d.refobjid
  WHERE d.deptype = 'e' AND d.classid = 'pg_class'::regclass AND d.refclassid = 'pg_extension'::regclass
) o
ORDER BY schema COLLATE "C", kind, name COLLATE "C"
)sql";

std::string arrayLiteral(const std::vector<std::string>& items) {
  std::string out = "{";
  for (const std::string& item : items) {
    if (out.size() > 1) out += ',';
    out += '"';
    for (char c : item) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out + "}";
}

}  // namespace

std::vector<SchemaObject> readSchemaObjects(PgConnection& conn, const std::vector<std::string>& schemas) {
  std::vector<SchemaObject> out;
  if (schemas.empty()) return out;
  PgResult res = conn.execParams(kObjectsSql, {arrayLiteral(schemas)});
  for (int r = 0; r < res.rows(); ++r)
    out.push_back({std::string(res.value(r, 0)), std::string(res.value(r, 1)), std::string(res.value(r, 2)),
                   std::string(res.value(r, 3)), res.optValue(r, 4).value_or("")});
  return out;
}

}  // namespace qb
