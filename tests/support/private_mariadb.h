#pragma once

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include "db/connection_string.h"
#include "db/mysql.h"

namespace qb::test {

// A MariaDB server of the test's own (scripts/servers.sh start-my), stopped and removed at the end.
// `tls` says whether it offers TLS; `option` is one more mariadbd option ("--lower-case-table-names=1").
// Every commit is kept through kill(), so a test can tell what a crash leaves behind.
class PrivateMariaDb {
 public:
  explicit PrivateMariaDb(bool tls, const std::string& option = {}) {
    char dirTemplate[] = "/tmp/quillbridge-my.XXXXXX";
    if (!::mkdtemp(dirTemplate)) throw std::runtime_error("mkdtemp failed");
    dir_ = dirTemplate;
    const std::string command = std::string("QB_MY_TLS=") + (tls ? "1" : "0") + " QB_MY_SERVER_OPTION='" + option +
                                "' '" QB_SERVERS_SCRIPT "' start-my '" + dir_ + "' >/dev/null";
    if (std::system(command.c_str()) != 0) {
      stop();  // the destructor will not run
      throw std::runtime_error("the private MariaDB did not start");
    }
    std::ifstream env(dir_ + "/env");
    std::map<std::string, std::string> vars;
    for (std::string line; std::getline(env, line);)
      if (const auto eq = line.find('='); eq != std::string::npos) vars[line.substr(0, eq)] = line.substr(eq + 1);
    boxes_ = {vars["QB_MY_HOST"], vars["QB_MY_PORT"], "", vars["QB_MY_USER"], vars["QB_MY_PASSWORD"]};
  }
  ~PrivateMariaDb() { stop(); }
  PrivateMariaDb(const PrivateMariaDb&) = delete;
  PrivateMariaDb& operator=(const PrivateMariaDb&) = delete;

  // Ends the server at once, as a crash would: its clients' connections break mid-command.
  void kill() { run("kill-my", "the private MariaDB could not be killed"); }
  // The server's process, for a test that stops it as a server that hangs.
  pid_t pid() const {
    std::ifstream in(dir_ + "/my/mysqld.pid");
    pid_t pid = -1;
    if (!(in >> pid)) throw std::runtime_error("the private MariaDB has no process id");
    return pid;
  }
  // Starts it again on the same data and port; commits made before the kill are there.
  void restart() { run("restart-my", "the private MariaDB did not restart"); }

  // Boxes for its "qb" database. Never print the password.
  ConnectionBoxes boxes() const {
    ConnectionBoxes b = boxes_;
    b.database = "qb";
    return b;
  }

  // The first value of a query, on a connection of its own ("NULL" for none): what the server
  // holds, whatever became of the connections under test.
  std::string scalar(const std::string& sql) const {
    MyConnection check;
    check.open(buildTargetString(boxes()));
    MyResult r = check.query(sql);
    std::vector<std::optional<std::string>> row;
    return r.next(row) && row[0] ? *row[0] : std::string("NULL");
  }

 private:
  void stop() const noexcept {
    const std::string command = "'" QB_SERVERS_SCRIPT "' stop '" + dir_ + "' >/dev/null 2>&1";
    [[maybe_unused]] const int ignored = std::system(command.c_str());
  }
  void run(const char* action, const char* failure) const {
    const std::string command = "'" QB_SERVERS_SCRIPT "' " + std::string(action) + " '" + dir_ + "' >/dev/null";
    if (std::system(command.c_str()) != 0) throw std::runtime_error(failure);
  }

  std::string dir_;
  ConnectionBoxes boxes_;
};

}  // namespace qb::test
