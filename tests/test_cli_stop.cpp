#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/cli_process.h"
#include "support/paused_process.h"
#include "support/private_mariadb.h"
#include "support/servers.h"
#include "support/waiting.h"

namespace qb::test {
namespace {

using namespace std::chrono_literals;

// A server that stops answering mid-copy (its process stopped with SIGSTOP) must not hold the run:
// Ctrl-C ends it at once, and --timeout fails it. The destination keeps none of the table's rows.
class CliStop : public ::testing::Test {
 protected:
  void SetUp() override {
    QB_REQUIRE_SERVERS();
    db_ = std::make_unique<ScratchDatabases>();
    db_->pgExec(
        "CREATE TABLE big (id int PRIMARY KEY, payload text);"
        "INSERT INTO big SELECT g, repeat(md5(g::text), 4) FROM generate_series(1, 1500000) g;");
  }

  // The process id of the source backend streaming the big table to the run named `application`,
  // once it streams; 0 if it never does.
  pid_t copyingBackend(const std::string& application) {
    for (int i = 0; i < 3000; ++i) {
      const std::string pid = db_->pgScalar(
          "SELECT pid FROM pg_stat_activity WHERE datname = current_database() AND state = 'active' AND application_name = '" + application +
          "' AND query LIKE '%COPY (SELECT %big%'");
      if (pid != "NULL") return static_cast<pid_t>(std::stol(pid));
      std::this_thread::sleep_for(5ms);
    }
    return 0;
  }

  std::unique_ptr<ScratchDatabases> db_;
};

// The report's line for one table.
// The report's status of one table, "" when the report does not name it.
std::string statusIn(const std::string& report, const std::string& table) {
  const nlohmann::json json = nlohmann::json::parse(report);
  for (const nlohmann::json& t : json["tables"])
    if (t["table"] == table) return t["status"];
  return {};
}

TEST_F(CliStop, AServerThatHangsMidCopyNeverHoldsTheRun) {
  enum class Hangs { Destination, SourceBackend };
  struct Case {
    const char* name;
    Hangs hangs;
    std::vector<std::string> options;
    bool interrupt;  // Ctrl-C once the run waits on the server
    std::chrono::milliseconds within;  // from the Ctrl-C, else from the stop, to the end of the run
    const char* status;  // the table's in the report
    const char* errPart;
  } cases[] = {
      {"destination, Ctrl-C", Hangs::Destination, {}, true, 2s, "stopped", "stopped"},
      // Only the run's own backend on the shared server is stopped, never the server.
      {"source, Ctrl-C", Hangs::SourceBackend, {}, true, 2s, "stopped", "stopped"},
      // The write that blocks, the rollback and the goodbye may each wait their two seconds.
      {"destination, --timeout 2", Hangs::Destination, {"--timeout", "2"}, false, 15s, "failed",
       "no answer from the destination in 2 s"},
  };
  PrivateMariaDb server(/*tls=*/false);
  const std::string report = ::testing::TempDir() + "qb_cli_hang_" + db_->name() + ".json";
  int run = 0;
  for (const Case& c : cases) {
    const bool privateTarget = c.hangs == Hangs::Destination;
    // Dropped here, where waiting on an earlier run's rollback costs nothing: the run's own drop would
    // meet --timeout. The run's own name, so that no backend of an earlier run is taken for its.
    if (privateTarget) server.scalar("DROP TABLE IF EXISTS big");
    const std::string application = "qb_hang_" + std::to_string(++run) + "_" + db_->name();
    std::vector<std::string> args = {"--from", sourceUri(db_->pgBoxes()) + "?application_name=" + application,
                                     "--to", targetUri(privateTarget ? server.boxes() : db_->myBoxes()),
                                     "--report", report};
    args.insert(args.end(), c.options.begin(), c.options.end());
    std::map<std::string, std::optional<std::string>> env;
    if (privateTarget) env["MYSQL_PWD"] = server.boxes().password;
    CliProcess cli(args, env);
    const pid_t backend = copyingBackend(application);
    ASSERT_NE(backend, 0) << c.name;
    // Rows are on their way into the destination.
    const std::string loading = "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = '" +
                                (privateTarget ? std::string("qb") : db_->name()) + "' AND INFO LIKE 'LOAD DATA%'";
    ASSERT_TRUE(waitUntil([&] { return (privateTarget ? server.scalar(loading) : db_->myScalar(loading)) != "0"; }))
        << c.name;
    auto hang = std::make_unique<PausedProcess>(privateTarget ? server.pid() : backend);
    if (c.interrupt) {
      std::this_thread::sleep_for(1500ms);
      ASSERT_FALSE(cli.waitForEnd(0ms)) << c.name << ": the run did not wait on the server";
      cli.signal(SIGINT);
    }
    EXPECT_TRUE(cli.waitForEnd(c.within)) << c.name << ": the run still waits";
    hang.reset();
    const CliOutcome run = cli.wait();
    EXPECT_EQ(run.status, c.interrupt ? 130 : 1) << c.name << "\n" << run.err;
    EXPECT_NE(run.err.find(c.errPart), std::string::npos) << c.name << "\n" << run.err;
    EXPECT_EQ(statusIn(readFile(report), "big"), c.status) << c.name;
    SCOPED_TRACE(c.name);
    const std::string count = "SELECT COUNT(*) FROM big";
    EXPECT_EQ(privateTarget ? server.scalar(count) : db_->myScalar(count), "0");
  }
  std::remove(report.c_str());
}

// Off a terminal, a copy that stalls (its source backend stopped) still says every heartbeat where
// it stands: its rows standing still, and the run's total against the estimate; as text lines or
// as --log-format json's progress and total events.
TEST_F(CliStop, AStalledCopyStillBeatsInTheLog) {
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json ? "json" : "text");
    const std::string application = std::string("qb_beat_") + (json ? "j_" : "t_") + db_->name();
    std::vector<std::string> args = {"--from", sourceUri(db_->pgBoxes()) + "?application_name=" + application, "--to",
                                     targetUri(db_->myBoxes()), "--mode", "drop"};
    if (json) args.insert(args.end(), {"--log-format", "json"});
    CliProcess cli(args, {{"QB_HEARTBEAT_SECONDS", "1"}});
    const pid_t backend = copyingBackend(application);
    ASSERT_NE(backend, 0);
    std::this_thread::sleep_for(300ms);
    {
      PausedProcess hang(backend);
      std::this_thread::sleep_for(3500ms);
    }
    const CliOutcome run = cli.wait();
    ASSERT_EQ(run.status, 0) << run.err;
    // Each heartbeat's rows of the big table, and whether a total came with them.
    std::vector<int64_t> beats;
    bool total = false;
    std::istringstream lines(run.err);
    for (std::string line; std::getline(lines, line);) {
      if (json) {
        const nlohmann::json e = nlohmann::json::parse(line);
        if (e["event"] == "progress" && e["table"] == "big" && e["phase"] == "copy") {
          EXPECT_EQ(e["listed_rows"], 1500000) << line;
          beats.push_back(e["rows"]);
        }
        total = total || (e["event"] == "total" && e["estimated_rows"] == 1500000 && e["estimated_bytes"] > 1 << 20);
        continue;
      }
      const size_t at = line.find(" running big: copy, ");
      if (at != std::string::npos) beats.push_back(std::stoll(line.substr(at + 20)));
      total = total || (line.find(" total: 0 of 1 tables, ") != std::string::npos &&
                        line.find(" of 1500000 rows, ") != std::string::npos && line.find(" MB of ") != std::string::npos);
    }
    ASSERT_GE(beats.size(), 3u) << run.err;
    EXPECT_NE(std::adjacent_find(beats.begin(), beats.end()), beats.end()) << "no heartbeat of the stall\n" << run.err;
    EXPECT_TRUE(total) << run.err;
  }
}

}  // namespace
}  // namespace qb::test
