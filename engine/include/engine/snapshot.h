#pragma once

#include <optional>
#include <string>

#include "db/pg.h"

namespace qb {

// One moment of the source for a whole run, so that rows added while it copies never arrive in one
// table without what they refer to in another. Exported by a session of its own, in a REPEATABLE READ
// transaction kept open (and idle) until the run ends; or a snapshot the user exported elsewhere.
class RunSnapshot {
 public:
  // Opens a session beside `like` and exports its snapshot. Throws DbError.
  static RunSnapshot exportBeside(const PgConnection& like, WaitPort& wait = noWait());
  // A snapshot exported by pg_export_snapshot() in a transaction its owner keeps open. Throws
  // DbError for a text that is not a snapshot name; a snapshot that is gone fails the first read.
  static RunSnapshot named(const std::string& name);

  const std::string& name() const { return name_; }

 private:
  std::optional<PgConnection> exporter_;
  std::string name_;
};

// Reads the connection's tables at the snapshot while it lives (nothing for none); ends the reading
// transaction when it goes.
class SnapshotReads {
 public:
  SnapshotReads(PgConnection& conn, const RunSnapshot* snapshot) : conn_(conn) {
    if (snapshot) conn_.readAtSnapshot(snapshot->name());
  }
  ~SnapshotReads() { conn_.readAtSnapshot(std::nullopt); }
  SnapshotReads(const SnapshotReads&) = delete;
  SnapshotReads& operator=(const SnapshotReads&) = delete;

 private:
  PgConnection& conn_;
};

}  // namespace qb
