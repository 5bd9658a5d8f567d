/*
 * Makes a run's snapshot, exported from a sibling connection or given by name.
 */
#include "engine/snapshot.h"

namespace qb {

RunSnapshot RunSnapshot::exportBeside(const PgConnection& like, WaitPort& wait) {
  RunSnapshot snapshot;
  // Kept in the result with its transaction open, since PostgreSQL forgets an exported snapshot
  // when that ends.
  snapshot.exporter_ = like.sibling(wait);
  const PgResult res = snapshot.exporter_->exec(
      "BEGIN ISOLATION LEVEL REPEATABLE READ, READ ONLY; SELECT pg_export_snapshot()");
  snapshot.name_ = std::string(res.value(0, 0));
  return snapshot;
}

RunSnapshot RunSnapshot::named(const std::string& name) {
  if (!isSnapshotName(name)) throw DbError(err::kPostgres, "\"" + name + "\" is not a snapshot name");
  RunSnapshot snapshot;
  snapshot.name_ = name;
  return snapshot;
}

}  // namespace qb
