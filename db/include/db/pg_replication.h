#pragma once

#include <libpq-fe.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "db/pg.h"
#include "db/wait.h"

namespace qb {

// A position in PostgreSQL's write-ahead log.
using Lsn = uint64_t;

// "16/B374D848", as the server writes an LSN.
std::string lsnText(Lsn lsn);
// The LSN of such a text; nothing for anything else.
std::optional<Lsn> parseLsn(std::string_view text);

// A logical replication slot made by createSlot.
struct ReplicationSlot {
  std::string name;
  Lsn consistentPoint = 0;  // the stream starts after this; the exported snapshot sees everything before
  std::string snapshot;     // valid while the creating connection stays idle
};

// One thing the walsender sent, as next() read it.
struct ReplicationEvent {
  enum class Kind { Data, Keepalive, Timeout };
  Kind kind = Kind::Timeout;
  Lsn walStart = 0;     // Data: where its WAL record starts
  Lsn walEnd = 0;       // the server's position when it sent this (Keepalive: everything decoded up to here)
  int64_t serverTime = 0;      // microseconds since 2000-01-01 UTC
  bool replyRequested = false; // Keepalive: answer with sendStatus at once
  std::string_view payload;    // Data: the output plugin's message, valid until the next call
};

// One CopyData message of the walsender: 'w' XLogData (its payload a view into `message`) or 'k'
// primary keepalive. Throws DbError for anything else or a message of the wrong length.
ReplicationEvent readCopyData(std::string_view message);

// A walsender session (replication=database) beside an ordinary connection, with that connection's
// server, database and login. Its text forms are pinned as PgConnection pins them, with TimeZone
// UTC and lc_monetary C, so that values decoded from the stream read as the copy's do. Move-only;
// closing never throws.
class ReplicationConnection {
 public:
  // Throws DbError (a login without the REPLICATION attribute or without a pg_hba replication line
  // fails here).
  static ReplicationConnection openBeside(const PgConnection& like, WaitPort& wait = noWait());

  ReplicationConnection(ReplicationConnection&&) noexcept = default;
  ReplicationConnection& operator=(ReplicationConnection&&) noexcept = default;
  ~ReplicationConnection();

  // CREATE_REPLICATION_SLOT name LOGICAL pgoutput, exporting a snapshot; a temporary slot goes
  // when the connection closes. Throws DbError.
  ReplicationSlot createSlot(const std::string& name, bool temporary = false);
  // Plain SQL on the walsender session (a DROP_REPLICATION_SLOT, a query). Throws DbError.
  PgResult exec(const std::string& command);
  // START_REPLICATION SLOT name LOGICAL from (proto_version '1', publication_names 'publication').
  // `from` 0 starts at the slot's confirmed position. Throws DbError.
  void start(const std::string& slot, Lsn from, const std::string& publication);
  // The next message, waiting at most `limit` (Kind::Timeout when none came; 0 takes only what has
  // arrived); yields to `wait` and throws RunStopped when it asks. Throws DbError when the stream
  // ends or breaks.
  ReplicationEvent next(std::chrono::milliseconds limit, WaitPort& wait = noWait());
  // A standby status update: received up to `written`, applied and kept for good up to `flushed`.
  // Throws DbError.
  void sendStatus(Lsn written, Lsn flushed, bool replyRequested = false);
  PGconn* handle() const;

 private:
  ReplicationConnection() = default;
  struct Finish {
    void operator()(PGconn* c) const noexcept { PQfinish(c); }
  };
  struct FreeMem {
    void operator()(char* p) const noexcept { PQfreemem(p); }
  };
  std::unique_ptr<PGconn, Finish> conn_;
  std::unique_ptr<char, FreeMem> buffer_;  // the last message read
  bool streaming_ = false;
  OpenConnection reach_;  // last: leaves the open connections before the handle closes
};

}  // namespace qb
