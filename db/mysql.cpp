#include "db/mysql.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include <errmsg.h>
#include <mysqld_error.h>

#include "db/connection_string.h"
#include "db/identifier.h"
#include "db/my_transport.h"
#include "my_connect.h"

namespace qb {

namespace {

// The largest net_read_timeout and net_write_timeout both servers take, in seconds.
constexpr unsigned kLongestNetTimeout = 31536000;

DbError errorOf(MYSQL* m) {
  return DbError(static_cast<long>(mysql_errno(m)), mysql_error(m), mysql_sqlstate(m));
}

// Frees every pending result of a command; throws the first error any statement reported.
void drainResults(const MyConnection& conn) {
  MYSQL* m = conn.handle();
  for (;;) {
    if (MYSQL_RES* res = mysql_store_result(m)) {
      mysql_free_result(res);
    } else if (mysql_field_count(m) != 0) {
      throw conn.lastError();
    }
    const int next = mysql_next_result(m);
    if (next == -1) return;
    if (next > 0) throw conn.lastError();
  }
}

// The client's numbers for a session that ended under it, the server's for one it killed, and ours
// for one closed already.
constexpr long kLostNumbers[] = {CR_SERVER_GONE_ERROR,    CR_SERVER_LOST,       CR_SSL_CONNECTION_ERROR,
                                 CR_SERVER_LOST_EXTENDED, ER_CONNECTION_KILLED, err::kConnectionClosed};

int refuseInit(void**, const char*, void*) { return 1; }
int refuseRead(void*, char*, unsigned int) { return -1; }
void refuseEnd(void*) {}
int refuseError(void*, char* message, unsigned int size) {
  std::snprintf(message, size, "the client sends no local files");
  return 2068;  // CR_LOAD_DATA_LOCAL_INFILE_REJECTED
}

// Both hold for the session's life: local_infile is global only, and the session's packet limit is
// the global one as it stood at connect.
SessionSettings readSessionSettings(MYSQL* m) {
  if (mysql_query(m, "SELECT @@local_infile, @@max_allowed_packet, @@lower_case_table_names")) throw errorOf(m);
  MyResult r(mysql_store_result(m));
  if (!r) throw errorOf(m);
  std::vector<std::optional<std::string>> row;
  SessionSettings s;
  if (r.next(row) && row.size() == 3) {
    s.localInfile = row[0] && *row[0] == "1";
    s.maxAllowedPacket = row[1] ? std::stoull(*row[1]) : 0;
    s.foldsTableNames = row[2] && *row[2] != "0";
  }
  return s;
}

}  // namespace

void refuseLocalInfile(MYSQL* m) {
  mysql_set_local_infile_handler(m, refuseInit, refuseRead, refuseEnd, refuseError, nullptr);
}

bool MyResult::next(std::vector<std::optional<std::string>>& row) {
  if (!res_) return false;
  MYSQL_ROW r = mysql_fetch_row(res_.get());
  if (!r) return false;
  const unsigned n = mysql_num_fields(res_.get());
  const unsigned long* lengths = mysql_fetch_lengths(res_.get());
  row.assign(n, std::nullopt);
  for (unsigned i = 0; i < n; ++i)
    if (r[i]) row[i] = std::string(r[i], lengths[i]);
  return true;
}

void MyConnection::open(const std::string& connectionString, WaitPort& wait, std::chrono::seconds limit,
                       std::chrono::seconds silence) {
  if (conn_) throw errorFor(err::kObjectOpen);
  const auto keys = parseConnectionString(connectionString);
  const std::string host = keywordValue(keys, "SERVER"), portText = keywordValue(keys, "PORT"), db = keywordValue(keys, "DATABASE"),
                    user = keywordValue(keys, "UID"), password = keywordValue(keys, "PWD");
  const MyTransport transport = transportOf(keys);
  unsigned port = 0;
  if (!portText.empty()) {
    auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    if (ec != std::errc() || end != portText.data() + portText.size() || port > 65535)
      throw DbError(2005, "Invalid port number '" + portText + "'", "HY000");
  }

  std::unique_ptr<MYSQL, Close> m(mysql_init(nullptr));
  if (!m) throw DbError(2008, "MySQL client ran out of memory", "HY000");
  const unsigned timeout = static_cast<unsigned>(limit.count());
  const unsigned silent = static_cast<unsigned>(silence.count());
  const my_bool localInfile = 1;
  mysql_optionsv(m.get(), MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
  mysql_optionsv(m.get(), MYSQL_OPT_READ_TIMEOUT, &silent);
  mysql_optionsv(m.get(), MYSQL_OPT_WRITE_TIMEOUT, &silent);
  mysql_optionsv(m.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4");
  mysql_optionsv(m.get(), MYSQL_OPT_LOCAL_INFILE, &localInfile);
  // TLS by default whenever the server offers it: the password and the rows stay off the wire in the
  // clear, and MySQL 8's caching_sha2_password accounts can log in.
  applyTransport(m.get(), transport);
  // Lets the window run while the server is reached; the session's later commands block as before.
  mysql_optionsv(m.get(), MYSQL_OPT_NONBLOCK, 0);
  // With option files, a user or password not given is theirs to give.
  const bool files = !transport.optionGroup.empty();
  if (!connectNonBlocking(m.get(), host.empty() ? nullptr : host.c_str(), files && user.empty() ? nullptr : user.c_str(),
                          files && password.empty() ? nullptr : password.c_str(), db.empty() ? nullptr : db.c_str(), port,
                          CLIENT_MULTI_STATEMENTS | CLIENT_LOCAL_FILES, wait))
    throw errorOf(m.get());
  OpenConnection reach(m.get());
  // A file's default-character-set would change what the copy's escaping and rows assume.
  if (files && mysql_set_character_set(m.get(), "utf8mb4")) throw errorOf(m.get());
  requireTransport(m.get(), transport);
  refuseLocalInfile(m.get());
  // Strict mode: a value the destination cannot hold is an error, never a silent change.
  // Notes too: a rounded decimal is only a note, and only counted while sql_notes is on.
  // A 0 stored in an AUTO_INCREMENT column stays 0 instead of taking the next number.
  // NO_BACKSLASH_ESCAPES goes: the LOAD DATA rows and the scripts' literals escape with backslashes,
  // which that mode would store as they stand (\N as text, not NULL).
  // The server waits for the client as long as the client waits for it: a LOAD DATA whose source
  // pauses is not ended by the server's own net_read_timeout (30 s by default); no limit is a year.
  const std::string netTimeout = std::to_string(silent > 0 ? silent : kLongestNetTimeout);
  const std::string settings =
      "SET SESSION sql_mode = TRIM(BOTH ',' FROM CONCAT(REPLACE(CONCAT(',', @@SESSION.sql_mode, ','), "
      "',NO_BACKSLASH_ESCAPES,', ','), 'STRICT_ALL_TABLES,NO_AUTO_VALUE_ON_ZERO')), SESSION sql_notes = 1, "
      "SESSION net_read_timeout = " + netTimeout + ", SESSION net_write_timeout = " + netTimeout;
  if (mysql_query(m.get(), settings.c_str())) throw errorOf(m.get());
  const char* version = mysql_get_server_info(m.get());
  dialect_ = detectDialect(version);
  tableCollation_ = rulesFor(dialect_).collation;
  foldingCollation_ = rulesFor(dialect_).foldingCollation;
  if (dialect_ != dialectOfServerVersion(version) && !hasCollation(m.get(), tableCollation_)) {
    tableCollation_ = rulesFor(dialectOfServerVersion(version)).collation;
    foldingCollation_ = rulesFor(dialectOfServerVersion(version)).foldingCollation;
  }
  jsonDocuments_ = dialectOfServerVersion(version) == Dialect::MySql8;
  settings_ = readSessionSettings(m.get());
  conn_ = std::move(m);
  reach_ = std::move(reach);
  silence_ = silence;
  inTransaction_ = false;
}

void MyConnection::assumeServer(Dialect dialect) {
  dialect_ = dialect;
  tableCollation_ = rulesFor(dialect).collation;
  foldingCollation_ = rulesFor(dialect).foldingCollation;
  jsonDocuments_ = dialect == Dialect::MySql8;
  // MariaDB's default max_allowed_packet is 16 MiB, MySQL 8's 64 MiB.
  settings_ = SessionSettings{};
  settings_.localInfile = true;
  settings_.maxAllowedPacket = dialect == Dialect::MySql8 ? uint64_t{64} << 20 : uint64_t{16} << 20;
}

bool MyConnection::hasCollation(MYSQL* m, const std::string& name) {
  if (mysql_query(m, ("SHOW COLLATION LIKE '" + name + "'").c_str())) throw errorOf(m);
  const MyResult res(mysql_store_result(m));
  if (!res) throw errorOf(m);
  return mysql_num_rows(res.get()) > 0;
}

void MyConnection::close() noexcept {
  reach_ = OpenConnection();
  conn_.reset();
  inTransaction_ = false;
  multiStatements_ = true;
}

void MyConnection::takeMultiStatements(bool on) {
  MYSQL* m = handle();
  if (on == multiStatements_) return;
  if (mysql_set_server_option(m, on ? MYSQL_OPTION_MULTI_STATEMENTS_ON : MYSQL_OPTION_MULTI_STATEMENTS_OFF))
    throw lastError();
  multiStatements_ = on;
}

MYSQL* MyConnection::handle() const {
  if (!conn_)
    throw errorFor(err::kConnectionClosed);
  return conn_.get();
}

DbError MyConnection::lastError() const {
  const DbError error = errorOf(handle());
  // The connector reports a read or write that timed out as a lost connection.
  if (silence_.count() > 0 && connectionLost(error.number()) && reach_.silentFor(silence_))
    return DbError(error.number(), "no answer from the destination in " + std::to_string(silence_.count()) + " s",
                   error.sqlstate());
  return error;
}

void MyConnection::execute(const std::string& sql, const std::function<void()>& between) {
  MYSQL* m = handle();
  const Timed timed(*this, sql);
  if (mysql_real_query(m, sql.data(), sql.size())) throw StatementError(lastError(), 1);
  readResults(between);
}

void MyConnection::sendText(const std::string& sql) {
  MYSQL* m = handle();
  if (mysql_send_query(m, sql.data(), static_cast<unsigned long>(sql.size()))) throw StatementError(lastError(), 1);
}

void MyConnection::finishSent() {
  MYSQL* m = handle();
  if (mysql_read_query_result(m)) throw StatementError(lastError(), 1);
  readResults({});
}

void MyConnection::readResults(const std::function<void()>& between) {
  MYSQL* m = handle();
  size_t statement = 1;
  for (;;) {
    if (MYSQL_RES* res = mysql_store_result(m)) {
      mysql_free_result(res);
    } else if (mysql_field_count(m) != 0) {
      throw StatementError(lastError(), statement);
    }
    if (!mysql_more_results(m)) return;
    if (between) {
      try {
        between();
      } catch (...) {
        close();
        throw;
      }
    }
    ++statement;
    // The server stops at a failing statement: no result follows its error.
    const int next = mysql_next_result(m);
    if (next == -1) return;
    if (next > 0) throw StatementError(lastError(), statement);
  }
}

MyResult MyConnection::query(const std::string& sql) {
  MYSQL* m = handle();
  const Timed timed(*this, sql);
  if (mysql_real_query(m, sql.data(), sql.size())) throw lastError();
  MyResult result(mysql_store_result(m));
  if (!result && mysql_field_count(m) != 0) throw lastError();
  // A text of several statements: keep the first result, check and free the others.
  if (mysql_more_results(m)) {
    const int next = mysql_next_result(m);
    if (next > 0) throw lastError();
    if (next == 0) drainResults(*this);
  }
  return result;
}

void MyConnection::beginTrans() {
  MYSQL* m = handle();
  if (inTransaction_)
    throw errorFor(err::kNestedTransaction);
  const Timed timed(*this, "START TRANSACTION");
  if (mysql_real_query(m, "START TRANSACTION", 17)) throw lastError();
  inTransaction_ = true;
}

void MyConnection::commitTrans() {
  MYSQL* m = handle();
  const Timed timed(*this, "COMMIT");
  if (mysql_commit(m)) throw lastError();
  inTransaction_ = false;
}

void MyConnection::rollbackTrans() {
  MYSQL* m = handle();
  // Whatever the answer, the server holds no transaction of ours afterwards.
  inTransaction_ = false;
  const Timed timed(*this, "ROLLBACK");
  if (mysql_rollback(m)) throw lastError();
}

bool connectionLost(long number) noexcept {
  return std::find(std::begin(kLostNumbers), std::end(kLostNumbers), number) != std::end(kLostNumbers);
}

std::string myQuoteIdent(std::string_view name) { return quoteIdentifier(name, '`'); }

bool appendQuoted(MYSQL* mysql, std::string_view text, std::string& out) {
  const size_t start = out.size();
  out.resize(start + 2 * text.size() + 3);
  out[start] = '\'';
  const unsigned long n = mysql_real_escape_string(mysql, out.data() + start + 1, text.data(), text.size());
  if (n == static_cast<unsigned long>(-1)) {
    out.resize(start);
    return false;
  }
  out.resize(start + 1 + n);
  out.push_back('\'');
  return true;
}

}  // namespace qb
