/*
 * Finds the test servers through environment variables and gives a test a pair of databases, one
 * on each server, under the same unique name. serverEnv() settles once which servers are used; the
 * scratch classes create their database through a short-lived admin connection and drop it the
 * same way. ScratchDatabases adds one lazily opened connection to each side for running statements
 * and reading single values.
 */
#include "support/servers.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <utility>

namespace qb::test {

namespace {

std::string env(const char* name) {
  // getenv() gives null for an unset variable, which std::string can't take; unset and empty are
  // the same from here on.
  const char* v = std::getenv(name);
  return v ? v : "";
}

ConnectionBoxes boxesFrom(const char* prefix) {
  auto var = [&](const char* what) { return env((std::string(prefix) + what).c_str()); };
  return {var("HOST"), var("PORT"), var("DATABASE"), var("USER"), var("PASSWORD")};
}

// Some tests run on a server of their own (tests/own_server.sh): QB_MY_ENV_FILE or QB_PG_ENV_FILE
// names its QB_MY_* or QB_PG_* lines. False when that server was not started.
bool ownServer(const char* file, const std::string& prefix, ConnectionBoxes& boxes, std::string* socketDir = nullptr) {
  const std::string path = env(file);
  // No file named means the shared server stays in use and the boxes are left as they are.
  if (path.empty()) return true;
  std::ifstream in(path);
  std::map<std::string, std::string> vars;
  for (std::string line; std::getline(in, line);)
    if (const auto eq = line.find('='); eq != std::string::npos) vars[line.substr(0, eq)] = line.substr(eq + 1);
  // A file that is missing or empty yields no lines, so it ends here as well.
  if (vars[prefix + "PORT"].empty()) return false;
  boxes = {vars[prefix + "HOST"], vars[prefix + "PORT"], "qb", vars[prefix + "USER"], vars[prefix + "PASSWORD"]};
  if (socketDir) *socketDir = vars[prefix + "SOCKET_DIR"];
  return true;
}

std::string uniqueName() {
  // The process id keeps parallel test programs apart, the counter the databases within one:
  // qbt_4711_1, qbt_4711_2.
  static std::atomic<int> counter{0};
  return "qbt_" + std::to_string(getpid()) + "_" + std::to_string(++counter);
}

}  // namespace

const ServerEnv* serverEnv() {
  // Worked out at the first call, a null result included; later changes to the environment are not
  // seen.
  static const ServerEnv* cached = [] () -> const ServerEnv* {
    if (env("QB_PG_PORT").empty() || env("QB_MY_PORT").empty()) return nullptr;
    static ServerEnv e{boxesFrom("QB_PG_"), boxesFrom("QB_MY_"), env("QB_PG_SOCKET_DIR")};
    return ownServer("QB_MY_ENV_FILE", "QB_MY_", e.my) && ownServer("QB_PG_ENV_FILE", "QB_PG_", e.pg, &e.pgSocketDir)
               ? &e
               : nullptr;
  }();
  return cached;
}

bool underCi() { return env("CI") == "true"; }

PgScratchDatabase::PgScratchDatabase(const std::string& name, const std::string& options) {
  const ServerEnv* e = serverEnv();
  if (!e) return;
  PgConnection admin;
  admin.open(buildSourceString(e->pg));
  admin.exec("CREATE DATABASE " + pgQuoteIdent(name) + (options.empty() ? "" : " " + options));
  // Stays empty when no servers are configured, which tells the destructor there is nothing to
  // drop.
  name_ = name;
}

// Failures are dropped: the servers and whatever is left on them go at the end of the run.
PgScratchDatabase::~PgScratchDatabase() {
  if (name_.empty()) return;
  try {
    PgConnection admin;
    admin.open(buildSourceString(serverEnv()->pg));
    // FORCE ends sessions still connected to the database, which would otherwise make the drop
    // fail.
    admin.exec("DROP DATABASE IF EXISTS " + pgQuoteIdent(name_) + " WITH (FORCE)");
  } catch (...) {
  }
}

MyScratchDatabase::MyScratchDatabase(const std::string& name) {
  const ServerEnv* e = serverEnv();
  if (!e) return;
  MyConnection admin;
  admin.open(buildTargetString(e->my));
  admin.execute("CREATE DATABASE " + myQuoteIdent(name) + " CHARACTER SET utf8mb4");
  name_ = name;
}

MyScratchDatabase::~MyScratchDatabase() {
  if (name_.empty()) return;
  try {
    MyConnection admin;
    admin.open(buildTargetString(serverEnv()->my));
    admin.execute("DROP DATABASE IF EXISTS " + myQuoteIdent(name_));
  } catch (...) {
  }
}

ScratchDatabases::ScratchDatabases() : ScratchDatabases(uniqueName()) {}

// Both databases are created from name_, so it has to be declared before them in the class.
ScratchDatabases::ScratchDatabases(std::string name)
    : name_(std::move(name)), pgDatabase_(name_), myDatabase_(name_) {}

ConnectionBoxes ScratchDatabases::pgBoxes() const {
  // Needs configured servers: serverEnv() must not be null here, nor in myBoxes().
  ConnectionBoxes b = serverEnv()->pg;
  b.database = name_;
  return b;
}

ConnectionBoxes ScratchDatabases::myBoxes() const {
  ConnectionBoxes b = serverEnv()->my;
  b.database = name_;
  return b;
}

PgConnection& ScratchDatabases::pg() {
  // Opens at first use; after a close, the next call starts a new session without the old one's
  // settings.
  if (!pg_.isOpen()) pg_.open(buildSourceString(pgBoxes()));
  return pg_;
}

MyConnection& ScratchDatabases::my() {
  if (!my_.isOpen()) my_.open(buildTargetString(myBoxes()));
  return my_;
}

void ScratchDatabases::pgExec(const std::string& sql) { pg().exec(sql); }
void ScratchDatabases::myExec(const std::string& sql) { my().execute(sql); }

std::string ScratchDatabases::myScalar(const std::string& sql) {
  MyResult r = my().query(sql);
  std::vector<std::optional<std::string>> row;
  // No row and an SQL NULL give the same answer, as in pgScalar().
  if (!r.next(row) || row.empty() || !row[0]) return "NULL";
  return *row[0];
}

std::string ScratchDatabases::pgScalar(const std::string& sql) {
  PgResult r = pg().exec(sql);
  if (r.rows() == 0 || r.columns() == 0 || r.isNull(0, 0)) return "NULL";
  return std::string(r.value(0, 0));
}

}  // namespace qb::test
