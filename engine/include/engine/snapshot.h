#pragma once

#include <optional>
#include <string>
#include <vector>

#include "db/pg.h"
#include "db/source_table.h"

namespace qb {

// One moment of the source for a whole run, so that rows added while it copies never arrive in one
// table without what they refer to in another. Held by a session of its own, in a REPEATABLE READ
// transaction kept open (and idle) until the run ends: one it exports, or one that imports a
// snapshot the user exported elsewhere.
class RunSnapshot {
 public:
  // Opens a session beside `like` and exports its snapshot. Throws DbError.
  static RunSnapshot exportBeside(const PgConnection& like, WaitPort& wait = noWait());
  // A snapshot exported by pg_export_snapshot() in a transaction its owner keeps open, imported by a
  // session beside `like`. Throws DbError for a text that is not a snapshot name and for a snapshot
  // the server does not know.
  static RunSnapshot imported(const PgConnection& like, const std::string& name, WaitPort& wait = noWait());

  const std::string& name() const { return name_; }

 private:
  std::optional<PgConnection> holder_;
  std::string name_;
};

// Locks each table ACCESS SHARE in the connection's open transaction, every wait at most
// `waitSeconds` (0: no limit). Throws DbError; a lock not granted in time ends the transaction and
// names the tables another session holds or waits for in a mode that excludes readers, with its process.
void lockForReading(PgConnection& conn, const std::vector<TableRef>& tables, int waitSeconds);

// Who keeps readers out of the tables: each lock that excludes ACCESS SHARE, held or queued ahead,
// with its table, process and user ("" for none). Throws DbError.
std::string exclusiveHolders(PgConnection& conn, const std::vector<TableRef>& tables);

// A reading connection's one transaction for the whole run. It locks the run's tables ACCESS SHARE
// before the snapshot is taken, and holds the locks to the end: TRUNCATE and a rewriting ALTER TABLE
// are not MVCC-safe (an older snapshot sees the new, empty file), so they wait for the run instead.
// A lock taken only when a table's turn came would queue behind such a waiting statement, which
// waits for the locks held already. Ends the transaction when it goes.
class SnapshotReads {
 public:
  // Begins the transaction and locks the tables, each waiting at most `lockWaitSeconds` (0: no
  // limit). Throws DbError.
  SnapshotReads(PgConnection& conn, const std::vector<TableRef>& tables, int lockWaitSeconds);
  ~SnapshotReads() { conn_.readAtSnapshot(std::nullopt); }
  SnapshotReads(const SnapshotReads&) = delete;
  SnapshotReads& operator=(const SnapshotReads&) = delete;

  // Every read from now on sees the snapshot. Throws DbError.
  void readAt(const RunSnapshot& snapshot);

 private:
  PgConnection& conn_;
};

}  // namespace qb
