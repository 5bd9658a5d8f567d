#pragma once

#include <libpq-fe.h>

#include "db/error.h"
#include "db/open_connection.h"
#include "db/wait.h"

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qb {

// Owns one PGresult.
class PgResult {
 public:
  PgResult() = default;
  explicit PgResult(PGresult* res) : res_(res) {}

  int rows() const { return res_ ? PQntuples(res_.get()) : 0; }
  int columns() const { return res_ ? PQnfields(res_.get()) : 0; }
  bool isNull(int row, int col) const { return PQgetisnull(res_.get(), row, col) != 0; }
  std::string_view value(int row, int col) const {
    return {PQgetvalue(res_.get(), row, col), static_cast<size_t>(PQgetlength(res_.get(), row, col))};
  }
  std::optional<std::string> optValue(int row, int col) const {
    if (isNull(row, col)) return std::nullopt;
    return std::string(value(row, col));
  }
  std::string columnName(int col) const { return PQfname(res_.get(), col); }
  int columnIndex(const char* name) const { return PQfnumber(res_.get(), name); }
  PGresult* get() const { return res_.get(); }
  explicit operator bool() const { return res_ != nullptr; }

 private:
  struct Clear {
    void operator()(PGresult* r) const noexcept { PQclear(r); }
  };
  std::unique_ptr<PGresult, Clear> res_;
};

// Owns one PGconn. Mirrors the life cycle of the window's source connection: created closed,
// Open fails on an open connection (err::kObjectOpen) and changes nothing.
// A connect the server refused at the login: it asked for a password and none was to be had
// (passwordMissing), or it refused the one libpq sent. The description is the connect's as ever.
class PgLoginFailed final : public DbError {
 public:
  PgLoginFailed(const DbError& error, bool passwordMissing) : DbError(error), passwordMissing_(passwordMissing) {}
  bool passwordMissing() const noexcept { return passwordMissing_; }

 private:
  bool passwordMissing_;
};

class PgConnection {
 public:
  PgConnection() = default;
  PgConnection(PgConnection&&) noexcept = default;
  PgConnection& operator=(PgConnection&&) noexcept = default;
  PgConnection(const PgConnection&) = delete;
  PgConnection& operator=(const PgConnection&) = delete;
  ~PgConnection() = default;

  // Opens from the source string (SERVER, PORT, DATABASE, UID, PWD, CONNSETTINGS; other keywords
  // ignored). Gives up on a server that does not answer within `limit` (libpq's connect_timeout);
  // while it waits it yields to `wait` and abandons the attempt with RunStopped when asked. Sets
  // client_encoding UTF8, runs CONNSETTINGS ("%3b" read as ";"), then pins the output formats the
  // row copy reads (ISO dates, postgres intervals, extra_float_digits 1, hex bytea) for the session.
  // Throws DbError(err::kPostgres, ...) on failure.
  void open(const std::string& connectionString, WaitPort& wait = noWait(), std::chrono::seconds limit = kConnectLimit);
  // Opens from libpq keywords as they are (a URI's host, port, dbname, user and query parameters):
  // no password among them, so libpq finds it itself (PGPASSWORD, the password file, a service).
  // client_encoding is always UTF8; connect_timeout and application_name have defaults. Waits as
  // open does. Throws DbError(err::kPostgres, ...) on failure.
  void openKeywords(const std::vector<std::pair<std::string, std::string>>& keywords, WaitPort& wait = noWait());
  void close() noexcept;
  bool isOpen() const noexcept { return conn_ != nullptr; }
  // A session of its own on the same server and database, with the same login. Throws DbError.
  PgConnection sibling(WaitPort& wait = noWait()) const;

  // While set, each COPY reads in a read-only REPEATABLE READ transaction set to this exported
  // snapshot: the open one (set to it already), else one begun with the COPY. It stays open after
  // it, so what reads the same table next sees the same rows. Clearing ends it. The name must be a
  // snapshot name (isSnapshotName).
  void readAtSnapshot(std::optional<std::string> name) noexcept;
  // What to send before a COPY for that: "" without a snapshot.
  std::string snapshotReadPrefix() const;
  bool readsAtSnapshot() const noexcept { return readSnapshot_.has_value(); }

  // Runs one command; throws DbError unless it succeeded. The result is returned for reading.
  PgResult exec(const std::string& sql);
  // Same with text parameters $1..$n (nullopt for NULL).
  PgResult execParams(const std::string& sql, const std::vector<std::optional<std::string>>& params);
  // The same, for a statement the session runs again and again (the catalogue's per-table queries):
  // parsed once per session under a name of its own, then only bound and run. Throws DbError.
  PgResult execPrepared(const std::string& sql, const std::vector<std::optional<std::string>>& params);

  // Throws DbError(err::kConnectionClosed) when not open.
  PGconn* handle() const;

  // The failure a result reports, or with no result the connection's current error message (for
  // work done on handle() directly, such as a COPY stream).
  DbError errorOf(const PGresult* res) const;

 private:
  struct Finish {
    void operator()(PGconn* c) const noexcept { PQfinish(c); }
  };
  // Starts the connection from libpq keywords and drives it to the end, waiting on its socket
  // through `wait`. Returns only an open connection.
  static std::unique_ptr<PGconn, Finish> connect(const char* const* names, const char* const* values, WaitPort& wait);
  // Sets the output formats the row copy reads for the session; last, after any settings of the user.
  static void pinSessionFormats(PGconn* conn);
  PgResult checked(PgResult res, PGconn* conn);
  // A name no statement of the session has had.
  std::string newStatementName() { return "qb_catalogue_" + std::to_string(++named_); }
  friend class PgPipeline;  // prepares its statements under the same names
  std::unique_ptr<PGconn, Finish> conn_;
  std::optional<std::string> readSnapshot_;
  // The statements execPrepared has prepared on conn_, by text, with their names.
  std::map<std::string, std::string, std::less<>> prepared_;
  size_t named_ = 0;
  OpenConnection reach_;  // after conn_: leaves the open connections before the handle closes
};

// Whether the text has the form of a name pg_export_snapshot() gives ("00000003-0000001B-1").
bool isSnapshotName(std::string_view text);

// Ends a transaction a failed command left aborted, so the session serves the next command. Never throws.
void endFailedTransaction(PGconn* conn) noexcept;

// Asks the server to stop the command the connection is running. Never throws.
void cancelRunning(PGconn* conn) noexcept;
// Reads and drops every result still pending, so the connection serves the next command. Never throws.
void drainResults(PGconn* conn) noexcept;

// Double-quoted PostgreSQL identifier, every double quote doubled.
std::string pgQuoteIdent(std::string_view name);

}  // namespace qb
