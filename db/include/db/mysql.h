#pragma once

#include <mysql.h>

#include "db/dialect.h"
#include "db/error.h"
#include "db/open_connection.h"
#include "db/wait.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qb {

// Owns one MYSQL_RES (fully stored).
class MyResult {
 public:
  MyResult() = default;
  explicit MyResult(MYSQL_RES* res) : res_(res) {}

  // Fetches the next row; false at the end. Values are nullopt for NULL.
  bool next(std::vector<std::optional<std::string>>& row);
  unsigned columns() const { return res_ ? mysql_num_fields(res_.get()) : 0; }
  MYSQL_RES* get() const { return res_.get(); }
  explicit operator bool() const { return res_ != nullptr; }

 private:
  struct Free {
    void operator()(MYSQL_RES* r) const noexcept { mysql_free_result(r); }
  };
  std::unique_ptr<MYSQL_RES, Free> res_;
};

// The failure of one statement of a text run by MyConnection::execute: which one, counted from 1 in
// the order the server ran them. The statements before it succeeded.
class StatementError : public DbError {
 public:
  StatementError(const DbError& e, size_t statement) : DbError(e), statement_(statement) {}
  size_t statement() const noexcept { return statement_; }

 private:
  size_t statement_;
};

// What the destination session allows, read once when it opens.
struct SessionSettings {
  bool localInfile = false;        // @@local_infile: the server takes LOAD DATA LOCAL
  uint64_t maxAllowedPacket = 0;   // @@max_allowed_packet
  bool foldsTableNames = false;    // @@lower_case_table_names is not 0: table names compare without case
};

// Owns one MYSQL handle. Same life cycle as PgConnection. The session is utf8mb4, strict SQL mode,
// with multi-statements and LOCAL INFILE allowed on the client side.
class MyConnection {
 public:
  MyConnection() = default;
  MyConnection(MyConnection&&) noexcept = default;
  MyConnection& operator=(MyConnection&&) noexcept = default;
  MyConnection(const MyConnection&) = delete;
  MyConnection& operator=(const MyConnection&) = delete;
  ~MyConnection() = default;

  // Opens from the destination string (SERVER, PORT, DATABASE, UID, PWD, and the transport's
  // SSLMODE, SSLCA, SSLCERT, SSLKEY, SOCKET: see transportOf; other keywords ignored).
  // Gives up on a server that does not answer within `limit` (the connector's connect timeout);
  // while it waits it yields to `wait` and abandons the attempt with RunStopped when asked.
  // A read or write that waits on a server silent for `silence` fails (0: waits without limit), its
  // error saying so. Throws DbError(mysql_errno, mysql_error) on failure.
  void open(const std::string& connectionString, WaitPort& wait = noWait(), std::chrono::seconds limit = kConnectLimit,
            std::chrono::seconds silence = kSilenceLimit);
  void close() noexcept;
  bool isOpen() const noexcept { return conn_ != nullptr; }
  // For a closed connection standing in for a destination not reached (a script written from the
  // source alone): what a server of `dialect` decides at its defaults (its collations, LOAD DATA
  // LOCAL allowed, its default max_allowed_packet).
  void assumeServer(Dialect dialect);
  // The destination's dialect, decided once when the session opened (see detectDialect).
  Dialect dialect() const noexcept { return dialect_; }
  // The session's settings, read once when it opened.
  const SessionSettings& settings() const noexcept { return settings_; }
  // The collation tables are created with: the dialect's, or the server's own where it lacks that
  // one (the MySQL dialect forced onto a MariaDB server, which has no utf8mb4_0900_bin).
  const std::string& tableCollation() const noexcept { return tableCollation_; }
  // The case-insensitive collation of the same dialect, chosen the same way.
  const std::string& foldingCollation() const noexcept { return foldingCollation_; }
  // Whether the server's JSON keeps its own form of a document (MySQL's does) rather than the text
  // given (MariaDB's JSON is text), whatever dialect the session writes.
  bool jsonDocuments() const noexcept { return jsonDocuments_; }

  // Runs a text of one or more statements; consumes every result and throws StatementError on an
  // error in any of them (the connection is left ready for the next command). `between` runs after
  // each statement that succeeded while more are to come; if it throws, the connection is closed, as
  // the results still to come cannot be skipped.
  void execute(const std::string& sql, const std::function<void()>& between = {});
  // The two halves of execute(), so that the client works on while the server runs the text:
  // sendText sends it without waiting; finishSent reads its answer as execute does. One text at a
  // time, and nothing else on the connection in between. Throw StatementError.
  void sendText(const std::string& sql);
  void finishSent();
  // Runs one statement and returns its stored result (empty for statements without rows).
  MyResult query(const std::string& sql);

  // Whether the server takes a text of several statements (the session starts taking them). Off,
  // a text holding a second statement fails with a syntax error and runs nothing. Throws DbError.
  void takeMultiStatements(bool on);
  bool takesMultiStatements() const noexcept { return multiStatements_; }

  void beginTrans();     // err::kNestedTransaction when one is open; kConnectionClosed when closed
  void commitTrans();
  void rollbackTrans();
  bool inTransaction() const noexcept { return inTransaction_; }

  // Told every statement this session sends through it (the row copy's too) with its seconds and
  // whether it succeeded, from the thread that sent it; empty: none is timed.
  using StatementLog = std::function<void(std::string_view text, double seconds, bool ok)>;
  void logStatements(StatementLog log) { log_ = std::move(log); }
  // Times one statement for the log from here to its end (a throw while it runs: failed).
  class Timed {
   public:
    Timed(const MyConnection& cnn, std::string_view text)
        : log_(cnn.log_ ? &cnn.log_ : nullptr), text_(text), exceptions_(std::uncaught_exceptions()) {
      if (log_) start_ = std::chrono::steady_clock::now();
    }
    ~Timed() {
      if (!log_) return;
      try {
        (*log_)(text_, std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count(),
                std::uncaught_exceptions() == exceptions_);
      } catch (...) {
        // A log that fails takes nothing from the statement.
      }
    }
    Timed(const Timed&) = delete;
    Timed& operator=(const Timed&) = delete;

   private:
    const StatementLog* log_;
    std::string_view text_;
    int exceptions_;
    std::chrono::steady_clock::time_point start_;
  };

  // Throws DbError(err::kConnectionClosed) when not open.
  MYSQL* handle() const;
  // The last command's failure; a connection that timed out on a silent server says so.
  DbError lastError() const;

 private:
  struct Close {
    void operator()(MYSQL* m) const noexcept { mysql_close(m); }
  };
  // The names come from the dialect table, never from input.
  static bool hasCollation(MYSQL* m, const std::string& name);
  // Reads every result of the text just sent (the first already read), as execute describes.
  void readResults(const std::function<void()>& between);

  std::unique_ptr<MYSQL, Close> conn_;
  OpenConnection reach_;  // after conn_: leaves the open connections before the handle closes
  std::chrono::seconds silence_{0};
  bool inTransaction_ = false;
  bool multiStatements_ = true;
  Dialect dialect_ = Dialect::MariaDb;
  SessionSettings settings_;
  std::string tableCollation_{rulesFor(Dialect::MariaDb).collation};
  std::string foldingCollation_{rulesFor(Dialect::MariaDb).foldingCollation};
  bool jsonDocuments_ = false;
  StatementLog log_;
};

// Sets whether the session takes several statements a text while this lives; what it took before
// comes back when it goes (a session that cannot take it back is gone). The conversion takes one
// statement a text, so that text built from another database's catalogue can never carry a
// statement of its own; the window's script areas, the user's own text, take several.
class MultiStatements {
 public:
  MultiStatements(MyConnection& cnn, bool on) : cnn_(cnn), before_(cnn.takesMultiStatements()) {
    cnn_.takeMultiStatements(on);
  }
  ~MultiStatements() {
    if (before_ == cnn_.takesMultiStatements() || !cnn_.isOpen()) return;
    try {
      cnn_.takeMultiStatements(before_);
    } catch (const DbError&) {
    }
  }
  MultiStatements(const MultiStatements&) = delete;
  MultiStatements& operator=(const MultiStatements&) = delete;

 private:
  MyConnection& cnn_;
  bool before_;
};

// One statement a text while it lives.
class SingleStatements : public MultiStatements {
 public:
  explicit SingleStatements(MyConnection& cnn) : MultiStatements(cnn, false) {}
};

// Whether a failure of that number means the destination session is gone: the server went away or
// the link broke (over TLS as well), or the connection was already closed. Nothing sent on it can
// succeed any more, and the server has discarded its open transaction.
bool connectionLost(long number) noexcept;

// Makes the client refuse every LOAD DATA LOCAL file request on this handle. LOCAL is allowed on
// the session only so that the row copy can feed its own data through a handler of its own; a file
// the server names is never read from disk.
void refuseLocalInfile(MYSQL* m);

// Backquoted MySQL identifier, every backquote doubled.
std::string myQuoteIdent(std::string_view name);

// Appends `text` as a single-quoted string literal, escaped for the session's character set and SQL
// mode. Returns false, `out` unchanged, when the client library cannot quote it.
bool appendQuoted(MYSQL* mysql, std::string_view text, std::string& out);

}  // namespace qb
