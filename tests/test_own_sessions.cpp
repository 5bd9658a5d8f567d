#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <thread>

#include "db/connection_string.h"
#include "support/cli_process.h"
#include "support/paused_process.h"
#include "support/server_global.h"
#include "support/servers.h"

namespace qb::test {
namespace {

// The backend of another session of the test's own database running a query LIKE `pattern`, once
// there is one (0: none in time): tests running beside it copy tables of the same names.
pid_t backendRunning(ScratchDatabases& db, const std::string& pattern) {
  PgConnection pg;
  pg.open(buildSourceString(db.pgBoxes()));
  for (int i = 0; i < 4000; ++i) {
    const PgResult res = pg.exec("SELECT pid FROM pg_stat_activity WHERE datname = current_database() AND query LIKE '" + pattern +
                                 "' AND state = 'active' AND pid <> pg_backend_pid()");
    if (res.rows() > 0) return std::stoi(std::string(res.value(0, 0)));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return 0;
}

// A table whose copy takes a while, then a small one.
void makeTables(ScratchDatabases& db) {
  db.pgExec(
      "CREATE TABLE a_big (id bigserial PRIMARY KEY, pad text);"
      "INSERT INTO a_big (pad) SELECT repeat('p', 200) FROM generate_series(1, 200000);"
      "CREATE TABLE b_small (id int PRIMARY KEY);"
      "INSERT INTO b_small SELECT generate_series(1, 100);");
}

// The tool's sessions set their own timeouts: settings of the source's database and of the
// destination's server that would end a large table's copy do not reach them.
TEST(OwnSessions, TheServersTimeoutsDoNotEndACopy) {
  QB_REQUIRE_SERVERS();
  ScratchDatabases db;
  makeTables(db);
  const std::string pgDatabase = pgQuoteIdent(db.pgBoxes().database);
  struct Case {
    const char* what;
    std::function<void()> fault;  // made while the big table copies
    std::string setting;          // of the source's database, for the run's sessions
  };
  const Case cases[] = {
      {"a source database's statement_timeout", nullptr, "statement_timeout = '20ms'"},
      {"a source database's idle_in_transaction_session_timeout", nullptr, "idle_in_transaction_session_timeout = '50ms'"},
      {"a source backend paused past the destination's net_read_timeout",
       [&] {
         if (const pid_t pid = backendRunning(db, "%COPY%a_big%")) {
           PausedProcess paused(pid);
           std::this_thread::sleep_for(std::chrono::seconds(4));
         } else {
           ADD_FAILURE() << "no COPY of a_big seen";
         }
       },
       ""},
  };
  ServerGlobal netRead(db, "net_read_timeout", "2");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.setting.empty()) db.pgExec("ALTER DATABASE " + pgDatabase + " SET " + c.setting);
    std::thread fault;
    if (c.fault) fault = std::thread(c.fault);
    const CliOutcome run = runCli({"--from", sourceUri(db.pgBoxes()), "--to", targetUri(db.myBoxes()), "--mode", "drop",
                                   "--verify", "-v"});
    if (fault.joinable()) fault.join();
    if (!c.setting.empty()) db.pgExec("ALTER DATABASE " + pgDatabase + " RESET ALL");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(db.myScalar("SELECT COUNT(*) FROM a_big"), "200000");
    EXPECT_NE(run.err.find("source sessions: statement_timeout 0, idle_in_transaction_session_timeout 0, lock_timeout 10min; "
                           "destination sessions: net_read_timeout 600 s, net_write_timeout 600 s"),
              std::string::npos)
        << run.err;
  }
}

// What a run says of a fault it did not make: a source failure by its SQLSTATE and text, never the
// provider's number; a stop as a stop, not as the failures of the sessions it cut.
TEST(OwnSessions, AFaultIsSaidAsWhatItIs) {
  QB_REQUIRE_SERVERS();
  ScratchDatabases db;
  makeTables(db);
  struct Case {
    const char* what;
    const char* query;  // the source query the fault waits for (its start: a long one is cut short there)
    bool interrupt;     // Ctrl-C, with that query's backend paused; else the backend is terminated
    int status;
    std::vector<std::string> said, unsaid;
  };
  const Case cases[] = {
      // The server's FATAL text when libpq reads it before the socket's end, its own otherwise.
      {"a source backend terminated mid-copy", "%COPY%a_big%", false, 1,
       {"a_big: Copying table `a_big`: ", " [SQLSTATE "}, {"-2147467259"}},
      {"Ctrl-C during the copy", "%COPY%a_big%", true, 130, {"stopped"}, {"views and functions", "-2147467259"}},
      {"Ctrl-C during the verification", "SELECT count(*), %", true, 130, {" stopped\n"}, {"failed:", "-2147467259"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CliProcess cli({"--from", sourceUri(db.pgBoxes()), "--to", targetUri(db.myBoxes()), "--mode", "drop", "--verify"});
    const pid_t pid = backendRunning(db, c.query);
    ASSERT_NE(pid, 0);
    if (c.interrupt) {
      PausedProcess paused(pid);
      cli.signal(SIGINT);
      ASSERT_TRUE(cli.waitForError("stopping", std::chrono::seconds(10)));
      std::this_thread::sleep_for(std::chrono::seconds(1));
    } else {
      db.pgExec("SELECT pg_terminate_backend(" + std::to_string(pid) + ")");
    }
    const CliOutcome run = cli.wait();
    EXPECT_EQ(run.status, c.status) << run.err;
    for (const std::string& text : c.said) EXPECT_NE(run.err.find(text), std::string::npos) << text << "\n" << run.err;
    for (const std::string& text : c.unsaid) EXPECT_EQ(run.err.find(text), std::string::npos) << text << "\n" << run.err;
  }
}

}  // namespace
}  // namespace qb::test
