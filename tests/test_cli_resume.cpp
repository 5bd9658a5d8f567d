#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>

#include <chrono>
#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "db/connection_string.h"
#include "db/mysql.h"
#include "support/cli_process.h"
#include "support/private_mariadb.h"
#include "support/scratch_cli.h"
#include "support/servers.h"

namespace qb::test {
namespace {

using namespace std::chrono_literals;

// A run stopped for real at a chosen step (kill -9, Ctrl-C), then the same command with --resume:
// every row arrives once, the indexes and foreign keys are there, and the tables the first run
// finished are kept unless their source changed.
class CliResume : public ::testing::Test {
 protected:
  void SetUp() override {
    QB_REQUIRE_SERVERS();
    db_ = std::make_unique<ScratchDatabases>();
    db_->pgExec(
        "CREATE TABLE b_parent (id int PRIMARY KEY, name text);"
        "INSERT INTO b_parent SELECT g, 'p' || g FROM generate_series(1, 50) g;"
        "CREATE TABLE a_child (id int PRIMARY KEY, parent_id int REFERENCES b_parent, email text UNIQUE);"
        "INSERT INTO a_child SELECT g, g % 50 + 1, 'e' || g FROM generate_series(1, 3000) g;"
        "CREATE TABLE c_big (id int PRIMARY KEY, payload text);"
        "INSERT INTO c_big SELECT g, repeat(md5(g::text), 4) FROM generate_series(1, 600000) g;");
  }

  std::string my(const std::string& sql) { return db_->myScalar(sql); }

  // Waits until `sql` on the source gives something other than "0".
  bool waitForSource(const std::string& sql) {
    for (int i = 0; i < 6000; ++i) {
      if (db_->pgScalar(sql) != "0") return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  std::unique_ptr<ScratchDatabases> db_;
};

nlohmann::json tableIn(const nlohmann::json& report, const std::string& table) {
  for (const nlohmann::json& t : report["tables"])
    if (t["table"] == table) return t;
  return {};
}

TEST_F(CliResume, AStoppedRunIsFinishedWithEveryRowOnceAndItsKeys) {
  enum class Stop { CopyingBig, BeforeForeignKeys };
  struct Case {
    const char* name;
    Stop at;
    int signal;
    const char* sourceChange;  // run on the source between the stop and the resume, or ""
    std::vector<std::string> kept;  // the tables the resume keeps
  } cases[] = {
      {"kill -9 while a table copies", Stop::CopyingBig, SIGKILL, "", {"a_child", "b_parent"}},
      {"Ctrl-C while a table copies", Stop::CopyingBig, SIGINT, "", {"a_child", "b_parent"}},
      // A finished table whose source changed since is made again, with the new row.
      {"kill -9, a finished table's source changed", Stop::CopyingBig, SIGKILL,
       "INSERT INTO a_child VALUES (3001, 1, 'new')", {"b_parent"}},
      // An update leaves the count as it was: the rows themselves tell.
      {"kill -9, a finished table's row updated", Stop::CopyingBig, SIGKILL,
       "UPDATE a_child SET email = 'changed' || id WHERE id = 7", {"b_parent"}},
      {"kill -9 after the rows, before the foreign keys", Stop::BeforeForeignKeys, SIGKILL, "",
       {"a_child", "b_parent", "c_big"}},
  };
  const std::string report = ::testing::TempDir() + "qb_resume_" + db_->name() + ".json";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* t : {"a_child", "b_parent", "c_big", "quillbridge_run_state"})
      db_->myExec("SET foreign_key_checks = 0; DROP TABLE IF EXISTS " + std::string(t) + "; SET foreign_key_checks = 1");
    db_->pgExec("DELETE FROM a_child WHERE id > 3000");
    {
      CliProcess cli(cliArgs(*db_));
      if (c.at == Stop::CopyingBig) {
        ASSERT_TRUE(waitForSource("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND state = 'active' AND query LIKE "
                                  "'%COPY (SELECT %c_big%' AND pid <> pg_backend_pid()"));
        cli.signal(c.signal);
      } else {
        // The foreign key waits for the test's lock on its table; the run dies there, and so does
        // its statement, as it would with the process.
        std::unique_ptr<MyConnection> lock;
        for (int i = 0; i < 6000 && !lock; ++i) {
          if (my("SELECT count(*) FROM information_schema.tables WHERE table_schema = DATABASE() AND table_name = "
                 "'quillbridge_run_state'") != "0" &&
              my("SELECT count(*) FROM quillbridge_run_state WHERE table_name = 'b_parent'") != "0") {
            lock = std::make_unique<MyConnection>();
            lock->open(buildTargetString(db_->myBoxes()));
            lock->execute("LOCK TABLES a_child READ");
          } else {
            std::this_thread::sleep_for(2ms);
          }
        }
        ASSERT_TRUE(lock);
        std::string id = "NULL";
        for (int i = 0; i < 6000 && id == "NULL"; ++i) {
          id = my("SELECT id FROM information_schema.processlist WHERE db = DATABASE() AND info LIKE 'ALTER TABLE%FOREIGN KEY%'");
          if (id == "NULL") std::this_thread::sleep_for(5ms);
        }
        ASSERT_NE(id, "NULL");
        cli.signal(SIGKILL);
        db_->myExec("KILL " + id);
        lock->execute("UNLOCK TABLES");
      }
      const CliOutcome stopped = cli.wait();
      EXPECT_NE(stopped.status, 0) << stopped.err;
    }
    EXPECT_EQ(my("SELECT count(*) FROM information_schema.referential_constraints WHERE constraint_schema = DATABASE()"),
              "0");
    if (*c.sourceChange) db_->pgExec(c.sourceChange);

    const CliOutcome resumed = runCli(cliArgs(*db_, {"--resume", "--verify", "--report", report}));
    EXPECT_EQ(resumed.status, 0) << resumed.err;
    const nlohmann::json json = nlohmann::json::parse(readFile(report));
    for (const char* t : {"a_child", "b_parent", "c_big"}) {
      const bool kept = std::find(c.kept.begin(), c.kept.end(), t) != c.kept.end();
      EXPECT_EQ(tableIn(json, t).value("resumed", false), kept) << t << "\n" << json;
      EXPECT_EQ(tableIn(json, t)["verification"]["result"], "equal") << t << "\n" << json;
    }
    EXPECT_EQ(my("SELECT count(*) FROM a_child"), db_->pgScalar("SELECT count(*) FROM a_child"));
    EXPECT_EQ(my("SELECT count(DISTINCT id) FROM c_big"), "600000");
    EXPECT_EQ(my("SELECT count(*) FROM c_big"), "600000");
    EXPECT_EQ(my("SELECT count(*) FROM information_schema.referential_constraints WHERE constraint_schema = DATABASE()"),
              "1");
    EXPECT_EQ(my("SELECT count(*) FROM information_schema.statistics WHERE table_schema = DATABASE() AND "
                 "table_name = 'a_child' AND column_name = 'email' AND non_unique = 0"),
              "1");
    EXPECT_EQ(my("SELECT count(*) FROM information_schema.tables WHERE table_schema = DATABASE() AND table_name = "
                 "'quillbridge_run_state'"),
              "0")
        << "a finished run leaves nothing to resume";
  }
  std::remove(report.c_str());
}

// A table that was there before the first run is not the tool's: create mode fails it, and the
// resume after does too rather than dropping it as a table of its own left half filled.
TEST_F(CliResume, ATableThatWasThereBeforeIsNeverMadeAgain) {
  db_->pgExec("DROP TABLE c_big");
  db_->myExec("CREATE TABLE b_parent (id int PRIMARY KEY, mine text); INSERT INTO b_parent VALUES (1, 'keep')");
  for (const std::vector<std::string>& extra : {std::vector<std::string>{}, {"--resume"}}) {
    const CliOutcome run = runCli(cliArgs(*db_, extra));
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("b_parent: Error 1050"), std::string::npos) << run.err;
    EXPECT_EQ(my("SELECT GROUP_CONCAT(id, mine) FROM b_parent"), "1keep");
  }
}

// A destination lost mid-copy: the run fails, the server comes back with what it committed, and
// the same command with --resume keeps the tables that were done and makes the lost one again.
TEST_F(CliResume, ARunThatLostItsDestinationIsFinishedOnceItIsBack) {
  PrivateMariaDb server(/*tls=*/false);
  const std::vector<std::string> args = {"--from", sourceUri(db_->pgBoxes()), "--to", targetUri(server.boxes())};
  const std::map<std::string, std::optional<std::string>> password = {{"MYSQL_PWD", server.boxes().password}};
  {
    CliProcess cli(args, password);
    ASSERT_TRUE(waitForSource("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND state = 'active' AND query LIKE "
                              "'%COPY (SELECT %c_big%' AND pid <> pg_backend_pid()"));
    server.kill();
    EXPECT_EQ(cli.wait().status, 1);
  }
  server.restart();
  const std::string report = ::testing::TempDir() + "qb_resume_lost_" + db_->name() + ".json";
  std::vector<std::string> resume = args;
  resume.insert(resume.end(), {"--resume", "--report", report});
  const CliOutcome resumed = runCli(resume, password);
  EXPECT_EQ(resumed.status, 0) << resumed.err;
  const nlohmann::json json = nlohmann::json::parse(readFile(report));
  std::remove(report.c_str());
  for (const auto& [table, kept] : {std::pair{"a_child", true}, {"b_parent", true}, {"c_big", false}})
    EXPECT_EQ(tableIn(json, table).value("resumed", false), kept) << table << "\n" << json;
  EXPECT_EQ(server.scalar("SELECT count(*) FROM c_big"), "600000");
  EXPECT_EQ(server.scalar("SELECT count(*) FROM a_child"), "3000");
  EXPECT_EQ(server.scalar("SELECT count(*) FROM information_schema.referential_constraints WHERE constraint_schema = "
                          "DATABASE()"),
            "1");
}

}  // namespace
}  // namespace qb::test
