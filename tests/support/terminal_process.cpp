/*
 * Runs the program on a pseudo-terminal, collecting what it prints and typing into it. The
 * constructor forks and the child makes the terminal its standard streams before it executes the
 * program. Output moves only while waitForText() or wait() is running, through readSome(), which
 * appends to screen_. wait() then reaps the child, and the destructor kills it if nobody waited.
 */
#include "support/terminal_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace qb::test {

TerminalProcess::TerminalProcess(const std::vector<std::string>& args,
                                 const std::map<std::string, std::optional<std::string>>& environment) {
  std::vector<std::string> envText = cliEnvironment(environment);
  std::vector<std::string> argText = cliArguments(args);
  // These pointers borrow from argText and envText, which must stay unchanged until the exec.
  // Building them before the fork leaves the child no memory to allocate.
  std::vector<char*> argv, envp;
  for (std::string& a : argText) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);

  // O_NOCTTY keeps the terminal from becoming the test process's own, and O_CLOEXEC closes this
  // end in the executed program.
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
    throw std::runtime_error("no pseudo-terminal");
  const std::string slave = ::ptsname(master_);
  pid_ = ::fork();
  if (pid_ == 0) {
    // A session of its own whose controlling terminal is the new one: the first terminal it opens.
    ::setsid();
    const int fd = ::open(slave.c_str(), O_RDWR);
    if (fd < 0) ::_exit(126);
    ::dup2(fd, 0);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    // The descriptor is itself 0, 1 or 2 if that number was free, and must then stay open.
    if (fd > 2) ::close(fd);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
}

TerminalProcess::~TerminalProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) ::close(master_);
}

// True means that the output may go on, not that something was read: a timeout gives true as well.
bool TerminalProcess::readSome(std::chrono::milliseconds timeout) {
  pollfd p{master_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return true;
  char buf[4096];
  const ssize_t n = ::read(master_, buf, sizeof buf);
  // Once every holder of the terminal's other end has closed it, reading fails (EIO).
  if (n <= 0) return false;
  screen_.append(buf, static_cast<size_t>(n));
  return true;
}

// Searches everything shown since the start, so text that appeared before the call matches at
// once.
bool TerminalProcess::waitForText(const std::string& text, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (screen_.find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= until) return false;
    if (!readSome(std::chrono::milliseconds(50))) return screen_.find(text) != std::string::npos;
  }
  return true;
}

void TerminalProcess::type(const std::string& text) {
  if (::write(master_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
    throw std::runtime_error("typing failed");
}

CliOutcome TerminalProcess::wait(std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  // Reading on also keeps the program from blocking on a full terminal buffer.
  while (std::chrono::steady_clock::now() < until && readSome(std::chrono::milliseconds(50))) {
  }
  CliOutcome outcome;
  int status = 0;
  // The output ends as the program closes the terminal, a moment before it has exited.
  bool ended = false;
  // The grace period starts after the reading loop, so a program that overruns may live up to five
  // seconds beyond the timeout.
  const auto grace = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (pid_ > 0 && !(ended = ::waitpid(pid_, &status, WNOHANG) == pid_) && std::chrono::steady_clock::now() < grace)
    ::usleep(10000);
  if (pid_ > 0 && !ended) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
  }
  // Keeps the destructor from signalling a reaped process id, which the system may have reused.
  pid_ = -1;
  // A signal is reported the way shells do it: SIGKILL, number 9, gives 137.
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  outcome.out = screen_;
  return outcome;
}

}  // namespace qb::test
