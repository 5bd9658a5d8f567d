#pragma once

#include <cstdlib>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>

#include <unistd.h>

#include "db/connection_string.h"
#include "db/pg.h"

namespace qb::test {

// A PostgreSQL server of the test's own (scripts/servers.sh start-pg), for a test that stops and
// starts it; stopped and removed at the end. Logical replication is on and the "qb" login may
// replicate and owns the "qb" database. `options` are postgres "-c name=value" settings of its own.
class PrivatePostgres {
 public:
  explicit PrivatePostgres(const std::string& options = {}) {
    char dirTemplate[] = "/tmp/quillbridge-pg.XXXXXX";
    if (!::mkdtemp(dirTemplate)) throw std::runtime_error("mkdtemp failed");
    dir_ = dirTemplate;
    if (std::system(("QB_PG_SERVER_OPTIONS='" + options + "' '" QB_SERVERS_SCRIPT "' start-pg '" + dir_ + "' >/dev/null").c_str()) != 0) {
      remove();  // the destructor will not run
      throw std::runtime_error("the private PostgreSQL did not start");
    }
    std::ifstream env(dir_ + "/env");
    std::map<std::string, std::string> vars;
    for (std::string line; std::getline(env, line);)
      if (const auto eq = line.find('='); eq != std::string::npos) vars[line.substr(0, eq)] = line.substr(eq + 1);
    boxes_ = {vars["QB_PG_HOST"], vars["QB_PG_PORT"], "qb", vars["QB_PG_USER"], vars["QB_PG_PASSWORD"]};
  }
  ~PrivatePostgres() { remove(); }
  PrivatePostgres(const PrivatePostgres&) = delete;
  PrivatePostgres& operator=(const PrivatePostgres&) = delete;

  // A fast shutdown, as a restart does: every session is ended.
  void stop() { run("stop-pg", "the private PostgreSQL did not stop"); }
  // Starts it again on the same data and port.
  void restart() { run("restart-pg", "the private PostgreSQL did not restart"); }

  // Boxes for its "qb" database. Never print the password.
  const ConnectionBoxes& boxes() const { return boxes_; }

  // Runs SQL on a connection of its own (several statements allowed); the first value of the last
  // result, "NULL" for none.
  std::string exec(const std::string& sql) const {
    PgConnection conn;
    conn.open(buildSourceString(boxes_));
    const PgResult r = conn.exec(sql);
    return r.rows() > 0 && !r.isNull(0, 0) ? std::string(r.value(0, 0)) : "NULL";
  }

 private:
  void remove() const noexcept {
    [[maybe_unused]] const int ignored = std::system(("'" QB_SERVERS_SCRIPT "' stop '" + dir_ + "' >/dev/null 2>&1").c_str());
  }
  void run(const char* action, const char* failure) const {
    if (std::system(("'" QB_SERVERS_SCRIPT "' " + std::string(action) + " '" + dir_ + "' >/dev/null").c_str()) != 0)
      throw std::runtime_error(failure);
  }

  std::string dir_;
  ConnectionBoxes boxes_;
};

}  // namespace qb::test
