#include <poll.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <optional>

#include "db/pg.h"
#include "pg_connect.h"
#include "pg_message.h"
#include "socket_wait.h"

namespace qb {

namespace {

using Clock = std::chrono::steady_clock;

std::string trimmedMessage(PGconn* conn) { return trimmed(PQerrorMessage(conn)); }

DbError connectError(const std::string& message) {
  return DbError(err::kPostgres, message + " [SQLSTATE 08001]", "08001");
}

// The failure of a connect, thrown as PgLoginFailed when the login was what failed: libpq says so
// when no password was to be had; a password it sent was refused when the server's message says so
// (in English only: libpq gives no SQLSTATE for a connect).
[[noreturn]] void throwConnectFailure(PGconn* conn) {
  const std::string message = trimmedMessage(conn);
  const DbError error = connectError(message);
  if (PQconnectionNeedsPassword(conn)) throw PgLoginFailed(error, true);
  if (PQconnectionUsedPassword(conn) && message.find("password authentication failed") != std::string::npos)
    throw PgLoginFailed(error, false);
  throw error;
}

// connect_timeout as libpq's blocking connect reads it: an integer with optional blanks around it;
// zero or less (or none) waits without limit, and anything under two seconds waits two.
struct ConnectTimeout {
  bool valid = true;
  std::string text;
  std::optional<std::chrono::seconds> limit;
};

ConnectTimeout connectTimeoutOf(PGconn* conn) {
  ConnectTimeout t;
  PQconninfoOption* options = PQconninfo(conn);
  for (PQconninfoOption* o = options; o && o->keyword; ++o)
    if (std::string_view(o->keyword) == "connect_timeout" && o->val) t.text = o->val;
  PQconninfoFree(options);
  if (t.text.empty()) return t;
  const char* begin = t.text.c_str();
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(begin, &end, 10);
  while (*end != '\0' && std::isspace(static_cast<unsigned char>(*end))) ++end;
  if (end == begin || errno != 0 || value != static_cast<int>(value) || *end != '\0') {
    t.valid = false;
    return t;
  }
  if (value > 0) t.limit = std::chrono::seconds(std::max(value, 2L));
  return t;
}

// The server or address libpq is trying: its limit starts over with each, as in the blocking connect.
struct Attempt {
  std::string host, address, port;
  bool operator==(const Attempt&) const = default;
};

Attempt attemptOf(PGconn* conn) {
  auto text = [](const char* s) { return std::string(s ? s : ""); };
  return {text(PQhost(conn)), text(PQhostaddr(conn)), text(PQport(conn))};
}

}  // namespace

PqHandle connectPolled(const char* const* names, const char* const* values, WaitPort& wait) {
  // expand_dbname off: a dbname holding "=" or a URI stays a name.
  PqHandle conn(PQconnectStartParams(names, values, 0));
  if (!conn) throw DbError(err::kPostgres, "out of memory opening the PostgreSQL connection [SQLSTATE 53200]", "53200");
  if (PQstatus(conn.get()) == CONNECTION_BAD) throw connectError(trimmedMessage(conn.get()));
  const ConnectTimeout timeout = connectTimeoutOf(conn.get());
  if (!timeout.valid)
    throw connectError("invalid integer value \"" + timeout.text + "\" for connection option \"connect_timeout\"");

  Attempt attempt = attemptOf(conn.get());
  std::optional<Clock::time_point> deadline;
  if (timeout.limit) deadline = Clock::now() + *timeout.limit;
  // libpq's first step is as if the socket had just become writable.
  PostgresPollingStatusType state = PGRES_POLLING_WRITING;
  for (;;) {
    if (state == PGRES_POLLING_OK) return conn;
    if (state == PGRES_POLLING_FAILED) throwConnectFailure(conn.get());
    const short events = state == PGRES_POLLING_READING ? POLLIN : POLLOUT;
    if (waitOnSocket(PQsocket(conn.get()), events, deadline, wait) == 0)
      // The blocking connect ends its message with these words when the limit passes.
      throw connectError(trimmed(PQerrorMessage(conn.get()) + std::string("timeout expired")));
    state = PQconnectPoll(conn.get());
    if (timeout.limit && !(attemptOf(conn.get()) == attempt)) {
      attempt = attemptOf(conn.get());
      deadline = Clock::now() + *timeout.limit;
    }
  }
}

PqHandle connectPolled(const std::vector<std::pair<std::string, std::string>>& parameters, WaitPort& wait) {
  std::vector<const char*> names, values;
  for (const auto& [name, value] : parameters) {
    names.push_back(name.c_str());
    values.push_back(value.c_str());
  }
  names.push_back(nullptr);
  values.push_back(nullptr);
  return connectPolled(names.data(), values.data(), wait);
}

std::vector<std::pair<std::string, std::string>> parametersOf(PGconn* conn) {
  struct FreeOptions {
    void operator()(PQconninfoOption* o) const noexcept { PQconninfoFree(o); }
  };
  const std::unique_ptr<PQconninfoOption, FreeOptions> options(PQconninfo(conn));
  if (!options) throw DbError(err::kPostgres, "libpq could not describe the connection");
  std::vector<std::pair<std::string, std::string>> parameters;
  for (const PQconninfoOption* o = options.get(); o->keyword; ++o)
    if (o->val && *o->val) parameters.emplace_back(o->keyword, o->val);
  return parameters;
}

std::unique_ptr<PGconn, PgConnection::Finish> PgConnection::connect(const char* const* names,
                                                                    const char* const* values, WaitPort& wait) {
  return std::unique_ptr<PGconn, Finish>(connectPolled(names, values, wait).release());
}

}  // namespace qb
