/*
 * Holds one libpq session to PostgreSQL, runs SQL on it and turns failed results into DbError.
 * Opening works on a local handle: the user's settings run first, the session formats are pinned
 * after them, and the object takes the handle over last. Every execution path accepts only a
 * completed command or rows. While a read snapshot is set, a failure also rolls back the aborted
 * transaction before the error is thrown, so the next snapshot prefix can begin a new one.
 */
#include "db/pg.h"

#include <algorithm>
#include <array>

#include "db/connection_string.h"
#include "pg_connect.h"
#include "pg_message.h"
#include "db/identifier.h"

namespace qb {

namespace {

// "%3b" stands for ";" inside a connection string value.
std::string unescapeSemicolons(std::string text) {
  // Single pass: "a%3Bb" becomes "a;b", while in "%3c" the scan steps over "%3" and leaves the
  // text alone. A "%3" at the very end stays too.
  for (size_t pos = 0; (pos = text.find("%3", pos)) != std::string::npos;) {
    if (pos + 2 < text.size() && (text[pos + 2] == 'b' || text[pos + 2] == 'B'))
      text.replace(pos, 3, ";");
    else
      pos += 2;
  }
  return text;
}

}  // namespace

// Builds text such as "context: primary (detail) [SQLSTATE 23505]". Without a result, the message
// comes from the connection, and a missing state becomes 08006, connection failure.
DbError resultError(const PGresult* res, PGconn* conn, const std::string& context) {
  const char* state = res ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
  std::string sqlstate = state ? state : "08006";
  std::string message;
  if (res) {
    if (const char* primary = PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY)) message = primary;
    if (const char* detail = PQresultErrorField(res, PG_DIAG_MESSAGE_DETAIL)) message += std::string(" (") + detail + ")";
  }
  if (message.empty()) message = trimmed(PQerrorMessage(conn));
  if (message.empty()) message = "the PostgreSQL server did not answer";
  if (!context.empty()) message = context + ": " + message;
  return DbError(err::kPostgres, message + " [SQLSTATE " + sqlstate + "]", sqlstate);
}

void PgConnection::open(const std::string& connectionString, WaitPort& wait, std::chrono::seconds limit) {
  if (conn_) throw errorFor(err::kObjectOpen);
  const auto keys = parseConnectionString(connectionString);
  const std::string host = keywordValue(keys, "SERVER"), port = keywordValue(keys, "PORT"), db = keywordValue(keys, "DATABASE"),
                    user = keywordValue(keys, "UID"), password = keywordValue(keys, "PWD");
  // Parameters go to libpq one by one (expand_dbname off), so no value can add a keyword.
  const std::array<const char*, 9> names = {"host",     "port",           "dbname",          "user", "password",
                                            "connect_timeout", "client_encoding", "application_name", nullptr};
  // Zero means no limit, and 1 waits two seconds: connectTimeoutOf applies libpq's own reading of
  // this value.
  const std::string timeout = std::to_string(limit.count());
  const std::array<const char*, 9> values = {host.c_str(), port.c_str(), db.c_str(), user.c_str(), password.c_str(),
                                             timeout.c_str(), "UTF8", "quillbridge", nullptr};
  std::unique_ptr<PGconn, Finish> conn = connect(names.data(), values.data(), wait);
  OpenConnection reach(conn.get());
  const std::string settings = unescapeSemicolons(keywordValue(keys, "CONNSETTINGS"));
  if (!settings.empty()) {
    PgResult res(PQexec(conn.get(), settings.c_str()));
    const auto status = PQresultStatus(res.get());
    // Rows are accepted as well, since settings may be made with a SELECT, such as one calling
    // set_config.
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
      throw resultError(res.get(), conn.get(), "connection settings");
  }
  pinSessionFormats(conn.get());
  // Any throw above leaves this object closed, with the local handle finishing the session.
  conn_ = std::move(conn);
  reach_ = std::move(reach);
}

// After the user's settings, so none of them can change the text forms the row copy reads. The date
// order of DateStyle stays as set: it only shapes input, and ISO output ignores it.
void PgConnection::pinSessionFormats(PGconn* conn) {
  // PQexec stops at the first failing statement and returns the last result, so one status check
  // covers the whole list of SETs.
  PgResult res(PQexec(conn, kSessionFormats));
  if (PQresultStatus(res.get()) != PGRES_COMMAND_OK) throw resultError(res.get(), conn, "session formats");
}

void PgConnection::close() noexcept {
  reach_ = OpenConnection();
  conn_.reset();
  // Prepared names belong to the session just ended; kept, they would make execPrepared use
  // statements a new session does not know.
  prepared_.clear();
}

PGconn* PgConnection::handle() const {
  if (!conn_)
    throw errorFor(err::kConnectionClosed);
  return conn_.get();
}

PgResult PgConnection::exec(const std::string& sql) {
  PGconn* conn = handle();
  PgResult res(PQexec(conn, sql.c_str()));
  const auto status = res ? PQresultStatus(res.get()) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    // Built before the rollback, because resultError may need the connection's message, which the
    // next command replaces.
    DbError error = resultError(res.get(), conn, {});
    if (readSnapshot_) endFailedTransaction(conn);
    throw error;
  }
  return res;
}

namespace {

// The pointers borrow from params, which must outlive the call that uses them. A missing value
// becomes a null pointer, sent as SQL NULL; an empty string stays an empty string.
std::vector<const char*> parameterValues(const std::vector<std::optional<std::string>>& params) {
  std::vector<const char*> values;
  values.reserve(params.size());
  for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
  return values;
}

}  // namespace

PgResult PgConnection::checked(PgResult res, PGconn* conn) {
  const auto status = res ? PQresultStatus(res.get()) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    DbError error = resultError(res.get(), conn, {});
    if (readSnapshot_) endFailedTransaction(conn);
    throw error;
  }
  return res;
}

PgResult PgConnection::execParams(const std::string& sql, const std::vector<std::optional<std::string>>& params) {
  PGconn* conn = handle();
  const std::vector<const char*> values = parameterValues(params);
  return checked(PgResult(PQexecParams(conn, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                                       nullptr, nullptr, 0)),
                 conn);
}

// Prepares each distinct SQL text once per session and finds it again by its exact text. The name
// is stored only after the prepare succeeded, so a failed one is tried afresh next time.
PgResult PgConnection::execPrepared(const std::string& sql, const std::vector<std::optional<std::string>>& params) {
  PGconn* conn = handle();
  auto it = prepared_.find(sql);
  if (it == prepared_.end()) {
    // A statement prepared at the protocol level outlives the transaction it was made in, also one
    // that fails later; only a failed Parse leaves no name behind.
    std::string name = newStatementName();
    checked(PgResult(PQprepare(conn, name.c_str(), sql.c_str(), static_cast<int>(params.size()), nullptr)), conn);
    it = prepared_.emplace(sql, std::move(name)).first;
  }
  const std::vector<const char*> values = parameterValues(params);
  return checked(PgResult(PQexecPrepared(conn, it->second.c_str(), static_cast<int>(values.size()), values.data(),
                                         nullptr, nullptr, 0)),
                 conn);
}

PgConnection PgConnection::sibling(WaitPort& wait) const {
  PgConnection other;
  // Released and taken over again because the two handles have different deleter types.
  other.conn_.reset(connectPolled(parametersOf(handle()), wait).release());
  other.reach_ = OpenConnection(other.conn_.get());  // a stop reaches it like any other
  return other;
}

// Clearing the name also ends the transaction still open on the session; the rollback's own result
// is ignored, as nothing may be thrown here.
void PgConnection::readAtSnapshot(std::optional<std::string> name) noexcept {
  readSnapshot_ = std::move(name);
  if (readSnapshot_ || !conn_ || PQtransactionStatus(conn_.get()) == PQTRANS_IDLE) return;
  PgResult res(PQexec(conn_.get(), "ROLLBACK"));
}

// Text to put before a query: empty without a snapshot or inside a healthy transaction, which goes
// on being used. An idle session gets BEGIN, any other state ROLLBACK first. As several statements
// in one string, it suits exec but not the parameterized calls, which take a single statement.
std::string PgConnection::snapshotReadPrefix() const {
  if (!readSnapshot_) return {};
  const PGTransactionStatusType status = PQtransactionStatus(handle());
  if (status == PQTRANS_INTRANS) return {};
  // Read-only: ending it with ROLLBACK loses nothing, also when an earlier failure aborted it.
  const std::string end = status == PQTRANS_IDLE ? "" : "ROLLBACK; ";
  // The server accepts SET TRANSACTION SNAPSHOT only before the transaction's first query, and
  // only at REPEATABLE READ or SERIALIZABLE.
  return end + "BEGIN ISOLATION LEVEL REPEATABLE READ, READ ONLY; SET TRANSACTION SNAPSHOT '" + *readSnapshot_ + "'; ";
}

// Accepts 1 to 64 hex digits and dashes, as in "00000003-0000001B-1". No quote can pass, which
// matters because the name is placed inside a quoted literal.
bool isSnapshotName(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f') || c == '-';
  });
}

// Acts only on an aborted transaction; a healthy or idle session is left as it is.
void endFailedTransaction(PGconn* conn) noexcept {
  if (PQtransactionStatus(conn) == PQTRANS_INERROR) PgResult res(PQexec(conn, "ROLLBACK"));
}

DbError PgConnection::errorOf(const PGresult* res) const { return resultError(res, conn_.get(), {}); }

std::string pgQuoteIdent(std::string_view name) { return quoteIdentifier(name, '"'); }

namespace {

struct FreeCancel {
  void operator()(PGcancel* c) const noexcept { PQfreeCancel(c); }
};

}  // namespace

// The request travels over a connection of its own, so it can be made while conn is busy. The
// cancelled command still reports its outcome on conn, and that has to be read there.
void cancelRunning(PGconn* conn) noexcept {
  if (std::unique_ptr<PGcancel, FreeCancel> cancel{PQgetCancel(conn)}) {
    char message[256];
    PQcancel(cancel.get(), message, sizeof message);
  }
}

// libpq takes no new command until PQgetResult has returned null; each result, errors included, is
// freed unread.
void drainResults(PGconn* conn) noexcept {
  while (PgResult res{PQgetResult(conn)}) {
  }
}

}  // namespace qb
