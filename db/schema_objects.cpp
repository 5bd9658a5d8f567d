#include "db/schema_objects.h"

namespace qb {

namespace {

// A sequence is left behind only when no column owns it (serial and identity columns carry theirs
// as the destination's counter). A sequence is printed as the statement that would make it.
constexpr const char* kObjectsSql = R"sql(
WITH nsp AS (
  SELECT oid, nspname FROM pg_namespace WHERE nspname = ANY ($1::text[])
),
ext AS (
  SELECT objid FROM pg_depend WHERE deptype = 'e'
)
SELECT * FROM (
  SELECT CASE c.relkind WHEN 'v' THEN 'view' ELSE 'materialized view' END AS kind, n.nspname::text AS schema,
         c.relname::text AS name, pg_get_viewdef(c.oid) AS definition
  FROM pg_class c JOIN nsp n ON n.oid = c.relnamespace
  WHERE c.relkind IN ('v', 'm') AND c.oid NOT IN (SELECT objid FROM ext)
  UNION ALL
  SELECT CASE p.prokind WHEN 'p' THEN 'procedure' ELSE 'function' END, n.nspname::text,
         p.proname || '(' || pg_get_function_identity_arguments(p.oid) || ')', pg_get_functiondef(p.oid)
  FROM pg_proc p JOIN nsp n ON n.oid = p.pronamespace
  WHERE p.prokind IN ('f', 'p') AND p.oid NOT IN (SELECT objid FROM ext)
  UNION ALL
  SELECT 'sequence', n.nspname::text, c.relname::text,
         format('CREATE SEQUENCE %I.%I AS %s INCREMENT %s MINVALUE %s MAXVALUE %s START %s%s', n.nspname, c.relname,
                format_type(s.seqtypid, NULL), s.seqincrement, s.seqmin, s.seqmax, s.seqstart,
                CASE WHEN s.seqcycle THEN ' CYCLE' ELSE '' END)
  FROM pg_class c JOIN nsp n ON n.oid = c.relnamespace JOIN pg_sequence s ON s.seqrelid = c.oid
  WHERE c.relkind = 'S' AND c.oid NOT IN (SELECT objid FROM ext)
    AND NOT EXISTS (SELECT 1 FROM pg_depend d WHERE d.classid = 'pg_class'::regclass AND d.objid = c.oid
                    AND d.refclassid = 'pg_class'::regclass AND d.refobjsubid > 0 AND d.deptype IN ('a', 'i'))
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
                   std::string(res.value(r, 3))});
  return out;
}

}  // namespace qb
