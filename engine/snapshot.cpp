/*
 * Lets several source sessions read the same state of the database. A RunSnapshot owns a session
 * whose open transaction exports a snapshot or joins a named one; SnapshotReads starts a read-only
 * transaction on a reading session and locks its tables, and readAt then puts that transaction on
 * the snapshot. The order is begin, lock, set the snapshot, then query. Lock failures come back as
 * errors that say what stood in the way.
 */
#include "engine/snapshot.h"

#include "db/identifier.h"

namespace qb {

namespace {

constexpr const char* kLockNotAvailable = "55P03";
constexpr const char* kOutOfMemory = "53200";  // also a full lock table

std::string literal(const std::string& text) { return quoteIdentifier(text, '\''); }

// The literal form suits arrays cast to regclass or text, where the server parses the quoted name;
// the plain form suits LOCK TABLE.
std::string refList(const std::vector<TableRef>& tables, bool asLiterals) {
  std::string list;
  for (const TableRef& t : tables) list += (list.empty() ? "" : ", ") + (asLiterals ? literal(t.sqlName()) : t.sqlName());
  return list;
}

}  // namespace

// Looks only for AccessExclusiveLock, the one table lock mode that conflicts with ACCESS SHARE.
// Requests still waiting are listed too, since a queued one also holds up later readers. An entry
// reads like "orders by process 4121 (user etl), waiting".
std::string exclusiveHolders(PgConnection& conn, const std::vector<TableRef>& tables) {
  const PgResult res = conn.exec(
      "SELECT l.relation::regclass::text, l.pid, coalesce(a.usename::text, ''), l.granted FROM pg_locks l "
      "LEFT JOIN pg_stat_activity a ON a.pid = l.pid WHERE l.locktype = 'relation' AND l.mode = 'AccessExclusiveLock' "
      "AND l.pid <> pg_backend_pid() AND l.relation = ANY (ARRAY[" + refList(tables, true) + "]::regclass[]) "
      "ORDER BY 1, 2");
  std::string text;
  for (int row = 0; row < res.rows(); ++row) {
    std::string user(res.value(row, 2));
    text += std::string(text.empty() ? "" : "; ") + std::string(res.value(row, 0)) + " by process " +
            std::string(res.value(row, 1)) + (user.empty() ? "" : " (user " + user + ")") +
            (res.value(row, 3) == "t" ? "" : ", waiting");
  }
  return text;
}

// Needs an open transaction, as both SET LOCAL and the locks last only until it ends. On the two
// lock failures handled below, that transaction is ended before the error is thrown.
void lockForReading(PgConnection& conn, const std::vector<TableRef>& tables, int waitSeconds) {
  if (tables.empty()) return;
  try {
    // The server applies lock_timeout to each lock wait separately, so several contested tables
    // can take longer than waitSeconds in total. A value of 0 turns the limit off.
    conn.exec("SET LOCAL lock_timeout = '" + std::to_string(waitSeconds) + "s'; LOCK TABLE " + refList(tables, false) +
              " IN ACCESS SHARE MODE");
  } catch (const DbError& e) {
    if (e.sqlstate() == kOutOfMemory) {
      // Every reading session holds a lock on every chosen table, as a dump holds them: a server's
      // lock table sized for fewer refuses the run before anything is touched.
      endFailedTransaction(conn.handle());
      std::string perSession = "?";
      // The setting only enriches the message; if it cannot be read, the "?" stays and the lock
      // error is still the one reported.
      try {
        perSession = std::string(conn.exec("SHOW max_locks_per_transaction").value(0, 0));
      } catch (const DbError&) {
      }
      throw DbError(e.number(),
                    "the source cannot lock the run's " + std::to_string(tables.size()) +
                        " tables for reading: its lock table is full (max_locks_per_transaction " + perSession +
                        "; each reading session, one a job, locks every chosen table). Raise "
                        "max_locks_per_transaction on the source (a restart), or run with fewer --jobs or tables"
                        " [SQLSTATE " + kOutOfMemory + "]",
                    e.sqlstate());
    }
    if (e.sqlstate() != kLockNotAvailable) throw;
    // The server refuses queries in a failed transaction, so it must end before the holders can be
    // looked up. The holder may be gone by then, and the message then names nobody.
    endFailedTransaction(conn.handle());
    std::string holders;
    try {
      holders = exclusiveHolders(conn, tables);
    } catch (const DbError&) {
    }
    throw DbError(e.number(),
                  "the source's tables could not be locked for reading within " + std::to_string(waitSeconds) +
                      " s: another session holds them exclusively" +
                      (holders.empty() ? std::string() : ": " + holders) + " [SQLSTATE " + kLockNotAvailable + "]",
                  e.sqlstate());
  }
}

// The exported name can be taken up only while the holder's transaction is open, so the snapshot
// must outlive every reader's call to readAt.
RunSnapshot RunSnapshot::exportBeside(const PgConnection& like, WaitPort& wait) {
  RunSnapshot snapshot;
  snapshot.holder_ = like.sibling(wait);
  const PgResult res = snapshot.holder_->exec(
      "BEGIN ISOLATION LEVEL REPEATABLE READ, READ ONLY; SELECT pg_export_snapshot()");
  snapshot.name_ = std::string(res.value(0, 0));
  return snapshot;
}

// The name is checked before a session is opened. Setting the snapshot must come before any query
// in the transaction.
RunSnapshot RunSnapshot::imported(const PgConnection& like, const std::string& name, WaitPort& wait) {
  if (!isSnapshotName(name)) throw DbError(err::kPostgres, "\"" + name + "\" is not a snapshot name");
  RunSnapshot snapshot;
  snapshot.holder_ = like.sibling(wait);
  snapshot.holder_->exec("BEGIN ISOLATION LEVEL REPEATABLE READ, READ ONLY; SET TRANSACTION SNAPSHOT " + literal(name));
  snapshot.name_ = name;
  return snapshot;
}

// LOCK TABLE takes no snapshot, so the transaction's view is still to be set after it.
// A table that is not there fails on its own when its turn comes; its name is looked up before the
// transaction, whose first query would take its snapshot.
SnapshotReads::SnapshotReads(PgConnection& conn, const std::vector<TableRef>& tables, int lockWaitSeconds)
    : conn_(conn) {
  std::vector<TableRef> there;
  if (!tables.empty()) {
    // The ordinality keeps row n on tables[n]: for a, b, c with b missing, the answers t, f, t
    // leave a and c. One missing name would make the whole LOCK TABLE fail.
    const PgResult found = conn_.exec("SELECT to_regclass(n) IS NOT NULL FROM unnest(ARRAY[" + refList(tables, true) +
                                      "]::text[]) WITH ORDINALITY AS r(n, i) ORDER BY i");
    for (int row = 0; row < found.rows() && static_cast<size_t>(row) < tables.size(); ++row)
      if (found.value(row, 0) == "t") there.push_back(tables[static_cast<size_t>(row)]);
  }
  conn_.exec("BEGIN ISOLATION LEVEL REPEATABLE READ, READ ONLY");
  try {
    lockForReading(conn_, there, lockWaitSeconds);
  } catch (...) {
    // A constructor that throws gets no destructor call, so the connection's snapshot reading is
    // reset here.
    conn_.readAtSnapshot(std::nullopt);
    throw;
  }
}

// Call it before the first query of the transaction, since the server rejects a snapshot set
// later. The connection is told the name only once the server has accepted it.
void SnapshotReads::readAt(const RunSnapshot& snapshot) {
  conn_.exec("SET TRANSACTION SNAPSHOT " + literal(snapshot.name()));
  conn_.readAtSnapshot(snapshot.name());
}

}  // namespace qb
