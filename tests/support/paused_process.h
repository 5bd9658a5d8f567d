#pragma once

#include <signal.h>
#include <sys/types.h>

#include <stdexcept>

namespace qb::test {

// A server process stopped with SIGSTOP, as a server that hangs: its sockets stay open and nothing
// answers. It goes on (SIGCONT) when the guard goes, whatever the test's assertions did.
class PausedProcess {
 public:
  explicit PausedProcess(pid_t pid) : pid_(pid) {
    if (pid_ <= 0 || ::kill(pid_, SIGSTOP) != 0) throw std::runtime_error("the process could not be stopped");
  }
  ~PausedProcess() { resume(); }
  PausedProcess(const PausedProcess&) = delete;
  PausedProcess& operator=(const PausedProcess&) = delete;

  void resume() noexcept {
    if (pid_ > 0) ::kill(pid_, SIGCONT);
    pid_ = -1;
  }

 private:
  pid_t pid_;
};

}  // namespace qb::test
