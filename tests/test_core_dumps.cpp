/*
 * Checks that core dumps are switched off, from outside by reading /proc for a running command
 * line, and from inside a forked child that calls refuseCoreDumps itself. Both want a soft and a
 * hard core size of zero, and the child also asks for its own dumpable flag.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "db/core_dumps.h"
#include "support/cli_process.h"
#include "support/loopback.h"

namespace qb::test {
namespace {

// The two numbers of /proc/<pid>/limits' "Max core file size" line, as written there.
std::string coreLimits(pid_t pid) {
  std::istringstream limits(readFile("/proc/" + std::to_string(pid) + "/limits"));
  for (std::string line; std::getline(limits, line);)
    if (line.starts_with("Max core file size")) {
      // The label is 18 characters long, so the rest begins at the padding, which >> skips.
      std::istringstream fields(line.substr(18));
      std::string soft, hard;
      fields >> soft >> hard;
      return soft + " " + hard;
    }
  return "no such line";
}

TEST(CoreDumps, TheCommandLineRefusesThemWhileItHoldsThePasswords) {
  // A source that takes the connection and never answers holds the program where it has read both
  // passwords.
  SilentListener silent;
  CliProcess cli({"--from", "postgresql://qb@127.0.0.1:" + silent.port() + "/qb", "--to",
                  "mysql://qb@127.0.0.1:" + silent.port() + "/qb"},
                 {{"MYSQL_PWD", "not-a-real-one"}, {"PGPASSWORD", "not-a-real-one"}});
  // At most 1000 waits of 10 ms, so about ten seconds before the assertion below fails.
  for (int i = 0; i < 1000 && silent.accepted() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GT(silent.accepted(), 0);
  EXPECT_EQ(coreLimits(cli.pid()), "0 0");
  cli.signal(SIGKILL);
  cli.wait();
}

TEST(CoreDumps, TheProcessIsNeitherDumpableNorGivenACoreSize) {
  // The child takes the change, because an unprivileged process cannot raise a lowered hard limit
  // again. It leaves by _exit, so none of the test program's exit handlers run twice.
  const pid_t child = ::fork();
  if (child == 0) {
    refuseCoreDumps();
    rlimit core{};
    ::getrlimit(RLIMIT_CORE, &core);
    ::_exit(::prctl(PR_GET_DUMPABLE) == 0 && core.rlim_cur == 0 && core.rlim_max == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace qb::test
