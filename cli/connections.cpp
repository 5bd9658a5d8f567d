#include "cli/connections.h"

#include <algorithm>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/log_lines.h"
#include "cli/password.h"
#include "cli/server_probe.h"
#include "cli/usage_error.h"
#include "db/connection_string.h"
#include "db/identifier.h"
#include "engine/planning.h"

namespace qb::cli {

namespace {

constexpr long kAccessDenied = 1045;
constexpr long kUnknownDatabase = 1049;

// A source link that stays silent that long is given up: keepalives find a peer that is gone,
// tcp_user_timeout data it never acknowledges. Put first, so that the address's own ones win.
Keywords withTimeouts(Keywords keywords, int seconds) {
  if (seconds <= 0) return keywords;
  const Keywords timeouts = {{"keepalives", "1"},
                             {"keepalives_idle", std::to_string(std::max(1, seconds / 2))},
                             {"keepalives_interval", std::to_string(std::max(1, seconds / 6))},
                             {"keepalives_count", "3"},
                             {"tcp_user_timeout", std::to_string(seconds * 1000)}};
  keywords.insert(keywords.begin(), timeouts.begin(), timeouts.end());
  return keywords;
}

// A role's or database's statement_timeout would fail every large table, its
// idle_in_transaction_session_timeout end the snapshot's idle transaction after the first: the
// sessions set their own, as startup options (which win over the role's settings and reach every
// session opened beside them). A lock waits as long as a silent server. The address's own options
// come after, so theirs win.
Keywords withSessionSettings(Keywords keywords, int seconds) {
  std::string options = "-c statement_timeout=0 -c idle_in_transaction_session_timeout=0 -c lock_timeout=" +
                        std::to_string(static_cast<long long>(seconds) * 1000);
  for (auto& [k, v] : keywords)
    if (k == "options") {
      v = options + " " + v;
      return keywords;
    }
  keywords.emplace_back("options", options);
  return keywords;
}

// A failed login says where each side's password may come from.
constexpr const char* kSourceHint =
    " (the source's password comes from PGPASSWORD, the password file ~/.pgpass or PGPASSFILE, a service "
    "file, or a prompt on a terminal unless --no-password)";
constexpr const char* kTargetHint =
    " (the destination's password comes from --to-password-file, MYSQL_PWD, the option files' [client] "
    "(~/.my.cnf, or --to-defaults-file), or a prompt on a terminal unless --no-password)";

std::string targetHost(const TargetAddress& a) { return a.host.empty() ? "localhost" : a.host; }

std::string keywordOf(const Keywords& keywords, const char* name) {
  std::string value;
  for (const auto& [k, v] : keywords)
    if (k == name) value = v;
  return value;
}

// The source's host and port as libpq reaches them (its defaults: the local socket, 5432); a
// socket folder is TCP to nobody.
std::string sourceHost(const Keywords& k) {
  const std::string host = keywordOf(k, "host");
  return host.empty() ? keywordOf(k, "hostaddr") : host;
}
std::string sourcePort(const Keywords& k) {
  const std::string port = keywordOf(k, "port");
  return port.empty() ? "5432" : port;
}
std::string targetPort(const TargetAddress& a) { return a.port.empty() ? "3306" : a.port; }

// Connector/C's "can't connect" numbers: no socket, no TCP connection, no such host, no handshake.
constexpr long kNoSocket = 2002;
constexpr long kNoConnection = 2003;
constexpr long kUnknownHost = 2005;
constexpr long kLostInHandshake = 2013;

// What a destination that could not be reached is most likely to be, as libpq says it of the source.
// Connector/C gives a refused TCP connection either number.
std::string unreachableHint(long number, const std::string& where, bool tcp) {
  if (number == kNoConnection || (tcp && number == kNoSocket))
    return " (is a MySQL or MariaDB server running at " + where +
           " and accepting TCP/IP connections? A wrong port, a server bound to another address (bind-address, "
           "skip-networking) or a firewall keeps it out)";
  if (number == kNoSocket) return " (is a MySQL or MariaDB server running on this machine with that socket?)";
  if (number == kUnknownHost) return " (the host name of --to is not known here)";
  if (number == kLostInHandshake)
    return " (the server at " + where + " took the connection but did not finish MySQL's handshake)";
  return "";
}

std::string sideRefusal(const std::string& where, Protocol answers) {
  const bool mysql = answers == Protocol::MySql;
  return std::string("the server at ") + where + " answers as " + (mysql ? "MySQL, not PostgreSQL" : "PostgreSQL, not MySQL") +
         " (--from names the PostgreSQL server, --to the MySQL or MariaDB one)";
}

}  // namespace

Endpoints::Endpoints(const Options& options)
    : source_(withSessionSettings(withTimeouts(parseSourceUri(options.from), options.timeout), options.timeout)),
      target_(options.to.empty() ? TargetAddress{} : parseTargetUri(options.to)),
      silence_(options.timeout),
      noPassword_(options.noPassword),
      createDatabase_(options.createDatabase),
      conventions_(options.conventions) {
  // The destination reads the option files as the mysql client does; what the address gives wins.
  options_ = "OPTIONGROUP=client;";
  if (!options.toDefaultsFile.empty()) {
    if (::access(options.toDefaultsFile.c_str(), R_OK) != 0)
      throw UsageError("--to-defaults-file: cannot read " + options.toDefaultsFile + ": " + std::strerror(errno));
    options_ += "OPTIONFILE=" + odbcValue(options.toDefaultsFile) + ";";
  }
  if (!options.toPasswordFile.empty())
    password_ = readPasswordFile(options.toPasswordFile);
  else if (const char* env = std::getenv("MYSQL_PWD"))
    password_ = env;
}

void Endpoints::open(PgConnection& source, MyConnection& target) {
  openSourceOnly(source);
  openTarget(target);
}

void Endpoints::openSourceOnly(PgConnection& source) {
  try {
    openSource(source);
    source.exec(kSourceSessionSettings);
  } catch (const PgLoginFailed& e) {
    throw UsageError("cannot open the source: " + e.description() + kSourceHint);
  } catch (const DbError& e) {
    // A MySQL port given to --from: libpq only says the answer made no sense.
    const std::string host = sourceHost(source_);
    if (!host.empty() && !host.starts_with('/') && protocolAt(host, sourcePort(source_)) == Protocol::MySql)
      throw UsageError("cannot open the source: " + sideRefusal(host + ":" + sourcePort(source_), Protocol::MySql));
    throw UsageError("cannot open the source: " + e.description());
  }
}

// When the server asks for a password none of libpq's places holds, asks once on the terminal
// and keeps it for every later session; the typed password then travels as libpq's own keyword.
void Endpoints::openSource(PgConnection& source) {
  try {
    source.openKeywords(source_);
    return;
  } catch (const PgLoginFailed& e) {
    if (!e.passwordMissing() || noPassword_ || sourcePrompted_) throw;
    sourcePrompted_ = true;
    const std::string user = keywordOf(source_, "user");
    const std::string host = sourceHost(source_);
    const std::string where = (host.empty() ? "localhost" : host) + ":" + sourcePort(source_);
    const std::optional<std::string> typed =
        promptPassword("Password for " + (user.empty() ? "" : user + "@") + where + " (source): ");
    if (!typed) throw;
    source_.emplace_back("password", *typed);
  }
  source.openKeywords(source_);
}

// When no password was to be had and the server refuses the login, asks once on the terminal and
// keeps the typed one for every later session. Throws the server's DbError.
void Endpoints::openTargetAt(MyConnection& target, const std::string& database) {
  auto attempt = [&] {
    const ConnectionBoxes boxes{target_.host, target_.port, database, target_.user, password_.value_or("")};
    target.open(buildTargetString(boxes) + transportKeywords(target_) + options_, noWait(), kConnectLimit, silence_);
  };
  try {
    attempt();
    return;
  } catch (const DbError& e) {
    if (e.number() != kAccessDenied || password_ || prompted_ || noPassword_) throw;
    prompted_ = true;
    const std::optional<std::string> typed =
        promptPassword("Password for " + target_.user + "@" + targetWhere() + " (destination): ");
    if (!typed) throw;
    password_ = typed;
  }
  attempt();
}

std::string Endpoints::targetWhere() const {
  return target_.socket.empty() ? targetHost(target_) + ":" + targetPort(target_) : targetHost(target_) + " (socket " + target_.socket + ")";
}

void Endpoints::openTarget(MyConnection& target) {
  const auto failure = [this](const DbError& e) {
    // "localhost" is the socket, as for the mysql client.
    const bool tcp = target_.socket.empty() && !target_.host.empty() && target_.host != "localhost";
    // A PostgreSQL port given to --to: the client waits for a greeting that never comes.
    if (tcp && e.number() == kLostInHandshake &&
        protocolAt(target_.host, targetPort(target_)) == Protocol::PostgreSql)
      return UsageError("cannot open the destination: " + sideRefusal(targetWhere(), Protocol::PostgreSql));
    return UsageError("cannot open the destination: " + e.description() +
                      (e.number() == kAccessDenied ? kTargetHint : unreachableHint(e.number(), targetWhere(), tcp)));
  };
  try {
    openTargetAt(target, target_.database);
    return;
  } catch (const DbError& e) {
    if (e.number() != kUnknownDatabase) throw failure(e);
  }
  // The database is not there: the server alone tells which collation the run's tables would get.
  MyConnection server;
  try {
    openTargetAt(server, "");
  } catch (const DbError& e) {
    throw failure(e);
  }
  const std::string statement = createDatabaseStatement(target_.database, destinationOf(server, conventions_).tableCollation());
  if (!createDatabase_)
    throw UsageError("the destination database " + quoteIdentifier(target_.database, '`') +
                     " does not exist; create it with\n  " + statement + ";\nor run again with --create-database");
  try {
    server.execute(statement);
  } catch (const DbError& e) {
    throw UsageError("cannot create the destination database: " + e.description() + " (the statement: " + statement + ")");
  }
  logNote("created the destination database: " + statement);
  try {
    openTargetAt(target, target_.database);
  } catch (const DbError& e) {
    throw failure(e);
  }
}

void Endpoints::reopen(PgConnection& source) {
  source.close();
  source.openKeywords(source_);
  source.exec(kSourceSessionSettings);
}

void Endpoints::reopen(MyConnection& target) {
  target.close();
  const ConnectionBoxes boxes{target_.host, target_.port, target_.database, target_.user, password_.value_or("")};
  target.open(buildTargetString(boxes) + transportKeywords(target_) + options_, noWait(), kConnectLimit, silence_);
}

std::string sessionSettingsLine(PgConnection& source, MyConnection& target) {
  const PgResult pg = source.exec(
      "SELECT current_setting('statement_timeout'), current_setting('idle_in_transaction_session_timeout'), "
      "current_setting('lock_timeout')");
  MyResult my = target.query("SELECT @@SESSION.net_read_timeout, @@SESSION.net_write_timeout");
  std::vector<std::optional<std::string>> row;
  my.next(row);
  const auto at = [&](size_t i) { return i < row.size() && row[i] ? *row[i] : std::string("?"); };
  return "source sessions: statement_timeout " + std::string(pg.value(0, 0)) + ", idle_in_transaction_session_timeout " +
         std::string(pg.value(0, 1)) + ", lock_timeout " + std::string(pg.value(0, 2)) +
         "; destination sessions: net_read_timeout " + at(0) + " s, net_write_timeout " + at(1) + " s";
}

std::string createDatabaseStatement(const std::string& database, const std::string& collation) {
  return "CREATE DATABASE " + quoteIdentifier(database, '`') + " CHARACTER SET utf8mb4 COLLATE " + collation;
}

}  // namespace qb::cli
