/*
 * Runs the command-line program as a child process and collects its exit status and output for
 * tests. The constructor prepares arguments and environment, then forks; the child writes to two
 * temporary files, which the parent can read while it runs. Whichever wait reaps the child sets
 * pid_ to -1, and the two timed waits keep the status in ended_ for wait() to report. The
 * destructor kills a child not yet reaped and deletes the files, so output must be read before
 * then.
 */
#include "support/cli_process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/servers.h"

extern char** environ;

namespace qb::test {

namespace {

// The process id separates test programs running at once, the counter separates calls within one.
std::string tempPath(const char* what) {
  static std::atomic<int> counter{0};
  return ::testing::TempDir() + "qb_cli_" + std::to_string(::getpid()) + "_" + std::to_string(++counter) + what;
}

}  // namespace

std::string sourceUri(const ConnectionBoxes& b) {
  return "postgresql://" + b.user + "@" + b.host + ":" + b.port + "/" + b.database;
}

std::string targetUri(const ConnectionBoxes& b) {
  return "mysql://" + b.user + "@" + b.host + ":" + b.port + "/" + b.database;
}

// A file that cannot be opened reads as empty text, so polling may start before the child has
// created it.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> cliEnvironment(const std::map<std::string, std::optional<std::string>>& environment) {
  std::map<std::string, std::optional<std::string>> env;
  for (char** e = environ; *e; ++e) {
    const std::string kv = *e;
    // Split at the first '=', so "A=b=c" gives A the value "b=c".
    const size_t eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  if (const ServerEnv* servers = serverEnv()) {
    env["PGPASSWORD"] = servers->pg.password;
    env["MYSQL_PWD"] = servers->my.password;
  }
  // Applied last so that the caller's entries win over the passwords; a nullopt stays in the map
  // and is left out when the text is built.
  for (const auto& [k, v] : environment) env[k] = v;
  std::vector<std::string> envText;
  for (const auto& [k, v] : env)
    if (v) envText.push_back(k + "=" + *v);
  return envText;
}

std::vector<std::string> cliArguments(const std::vector<std::string>& args) {
  std::vector<std::string> all = {QB_CLI_PATH};
  all.insert(all.end(), args.begin(), args.end());
  return all;
}

CliProcess::CliProcess(const std::vector<std::string>& args,
                       const std::map<std::string, std::optional<std::string>>& environment)
    : outPath_(tempPath(".out")), errPath_(tempPath(".err")) {
  // Built before the fork, since a child forked from a threaded process should not allocate memory
  // before exec. argv and envp point into these strings, which must stay unchanged until then.
  std::vector<std::string> envText = cliEnvironment(environment);
  std::vector<std::string> argText = cliArguments(args);
  std::vector<char*> argv, envp;
  for (std::string& a : argText) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_ = ::fork();
  // In the child. If execve fails, _exit ends it with 127 without running the parent's exit
  // handlers or flushing its buffers.
  if (pid_ == 0) {
    ::setsid();
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
}

CliProcess::~CliProcess() {
  // Skipped once the child is reaped, because the system may have given its id to another process.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  std::remove(outPath_.c_str());
  std::remove(errPath_.c_str());
}

bool CliProcess::waitForError(const std::string& text, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    if (readFile(errPath_).find(text) != std::string::npos) return true;
    int status = 0;
    // WNOHANG makes this a poll. A status can be collected only once, so it is stored for wait().
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      ended_ = status;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

bool CliProcess::waitForEnd(std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    if (pid_ <= 0) return true;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      ended_ = status;
      return true;
    }
    // Checked after the poll, so a zero timeout still tests once.
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void CliProcess::signal(int sig) {
  if (pid_ > 0) ::kill(pid_, sig);
}

CliOutcome CliProcess::wait() {
  CliOutcome outcome;
  int status = ended_.value_or(0);
  // A status stored earlier is used first; otherwise this blocks until the child ends. Exit code 3
  // gives 3, death by SIGKILL (9) gives 137, and with no status at all the outcome keeps -1.
  if (ended_ || (pid_ > 0 && ::waitpid(pid_, &status, 0) == pid_))
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  pid_ = -1;
  outcome.out = readFile(outPath_);
  outcome.err = readFile(errPath_);
  return outcome;
}

CliOutcome runCli(const std::vector<std::string>& args,
                  const std::map<std::string, std::optional<std::string>>& environment) {
  // The temporary lives until the end of the statement, so wait() reads the files before the
  // destructor removes them.
  return CliProcess(args, environment).wait();
}

}  // namespace qb::test
