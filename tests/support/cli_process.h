#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "db/connection_string.h"

namespace qb::test {

// The addresses the command line takes for a pair of connection boxes (no password in them).
std::string sourceUri(const ConnectionBoxes& boxes);
std::string targetUri(const ConnectionBoxes& boxes);

// The environment a run of the program gets: this process's, the servers' passwords in PGPASSWORD
// and MYSQL_PWD, then `environment` (a nullopt value removes the variable); as "NAME=value".
std::vector<std::string> cliEnvironment(const std::map<std::string, std::optional<std::string>>& environment);
// The program's path followed by `args`.
std::vector<std::string> cliArguments(const std::vector<std::string>& args);

struct CliOutcome {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// quillbridge-cli in a child process of its own session (no terminal to prompt on), standard
// output and error in files. The servers' passwords reach it through PGPASSWORD and MYSQL_PWD unless
// `environment` says otherwise (a nullopt value removes the variable).
class CliProcess {
 public:
  CliProcess(const std::vector<std::string>& args,
             const std::map<std::string, std::optional<std::string>>& environment = {});
  ~CliProcess();
  CliProcess(const CliProcess&) = delete;
  CliProcess& operator=(const CliProcess&) = delete;

  // Waits until standard error holds `text`; false after the timeout or when the process ended.
  bool waitForError(const std::string& text, std::chrono::milliseconds timeout);
  void signal(int sig);
  // Waits until the process has ended; false after the timeout (it runs on).
  bool waitForEnd(std::chrono::milliseconds timeout);
  // The running process's id, or -1 once it has ended.
  pid_t pid() const { return pid_; }
  CliOutcome wait();

 private:
  pid_t pid_ = -1;
  std::optional<int> ended_;  // wait status of a process reaped while waiting for its output
  std::string outPath_;
  std::string errPath_;
};

CliOutcome runCli(const std::vector<std::string>& args,
                  const std::map<std::string, std::optional<std::string>>& environment = {});

std::string readFile(const std::string& path);

}  // namespace qb::test
