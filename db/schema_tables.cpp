/*
 * Lists a schema's ordinary and partitioned tables in byte order of their names, leaving out
 * partitions, tables that belong to an extension and the one named by kSourceStateTable.
 */
#include "db/schema_tables.h"

#include "db/catalogue.h"

namespace qb {

std::vector<std::string> schemaTables(PgConnection& conn, const std::string& schema) {
  // Checked apart, so that an unknown schema throws while one without tables gives an empty list.
  PgResult found = conn.execParams("SELECT 1 FROM pg_catalog.pg_namespace WHERE nspname = $1", {schema});
  if (found.rows() == 0) throw DbError(err::kItemNotFound, "schema \"" + schema + "\" does not exist");
  PgResult res = conn.execParams(R"(SELECT c.relname
FROM pg_catalog.pg_class c
JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace
WHERE c.relkind IN ('r', 'p') AND NOT c.relispartition AND n.nspname = $1 AND c.relname <> $2
  AND NOT EXISTS (SELECT 1 FROM pg_catalog.pg_depend d
                  WHERE d.classid = 'pg_catalog.pg_class'::pg_catalog.regclass AND d.objid = c.oid AND d.deptype = 'e')
ORDER BY c.relname COLLATE "C")",
                                 {schema, kSourceStateTable});
  std::vector<std::string> names;
  for (int i = 0; i < res.rows(); ++i) names.emplace_back(res.value(i, 0));
  return names;
}

}  // namespace qb
