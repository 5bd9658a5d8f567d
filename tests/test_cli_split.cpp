#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "db/connection_string.h"
#include "db/pg.h"
#include "support/cli_process.h"
#include "support/cli_report.h"
#include "support/scratch_cli.h"
#include "support/servers.h"

namespace qb::test {
namespace {

using namespace std::chrono_literals;

// Tables small enough for a test are split as a large one would be.
const std::map<std::string, std::optional<std::string>> kSplitSmall = {{"QB_SPLIT_ROWS", "1000"}};

// A table copied in ranges by several jobs at once, at the run's one snapshot.
class CliSplit : public ::testing::Test {
 protected:
  void SetUp() override {
    QB_REQUIRE_SERVERS();
    db_ = std::make_unique<ScratchDatabases>();
  }

  std::string my(const std::string& sql) { return db_->myScalar(sql); }
  std::string pg(const std::string& sql) { return db_->pgScalar(sql); }

  // The copies of `table` the source is serving at once, as the test's own database holds them.
  std::string copiesOf(const std::string& table) {
    return "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND state = 'active' AND "
           "query LIKE '%COPY (SELECT %" + table + "%' AND pid <> pg_backend_pid()";
  }

  // Waits until `sql` on the source gives at least `least`.
  bool waitForSource(const std::string& sql, int least) {
    for (int i = 0; i < 6000; ++i) {
      if (std::stoi(pg(sql)) >= least) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  std::unique_ptr<ScratchDatabases> db_;
};

// Whatever cuts it, the split table arrives whole and compares equal at the snapshot: while a
// writer changes the source beside the copy, without a key (by pages), with values over 1 MiB.
TEST_F(CliSplit, ASplitTableArrivesWholeAtTheSnapshot) {
  struct Case {
    const char* name;
    const char* source;
    const char* rangeText;  // in the COPY of each range
    const char* writer;     // run on the source again and again while the table copies, or ""
    const char* rows;  // at the snapshot; "" when a writer moves it
  } cases[] = {
      {"by its key, a writer beside it",
       "CREATE TABLE t (id bigint PRIMARY KEY, n int, payload text);"
       "INSERT INTO t SELECT g, g, repeat(md5(g::text), 8) FROM generate_series(1, 400000) g",
       "\"id\" >= ",
       "UPDATE t SET n = -n WHERE id % 997 = 0; DELETE FROM t WHERE id IN (SELECT id FROM t ORDER BY random() LIMIT 5);"
       "INSERT INTO t SELECT max(id) + 1, 0, 'new' FROM t",
       ""},
      {"by pages, without a key",
       "CREATE TABLE t (n int, payload text);"
       "INSERT INTO t SELECT g % 1000, repeat(md5(g::text), 8) FROM generate_series(1, 300000) g",
       "ctid >= ", "", "300000"},
      {"values over 1 MiB",
       "CREATE TABLE t (id int PRIMARY KEY, b bytea, s text);"
       "INSERT INTO t SELECT g, CASE WHEN g % 25000 = 0 THEN (SELECT string_agg(sha256(int8send(g::bigint * 100000 + i)), ''::bytea) "
       "FROM generate_series(1, 50000) i) ELSE int4send(g) END, repeat(md5(g::text), 4) FROM generate_series(1, 200000) g",
       "\"id\" >= ", "", "200000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db_->pgExec(std::string("DROP TABLE IF EXISTS t;") + c.source);
    db_->myExec("DROP TABLE IF EXISTS t");
    std::atomic<bool> done = false;
    std::atomic<int> writes = 0;
    std::thread writer([&] {
      if (!*c.writer) return;
      PgConnection source;
      source.open(buildSourceString(db_->pgBoxes()));
      while (!done) {
        source.exec(c.writer);
        ++writes;
      }
    });
    std::atomic<int> most = 0;
    std::thread watcher([&] {
      PgConnection source;
      source.open(buildSourceString(db_->pgBoxes()));
      const std::string copies = copiesOf("t") + " AND query LIKE '%" + c.rangeText + "%'";
      while (!done) {
        most = std::max(most.load(), std::stoi(std::string(source.exec(copies).value(0, 0))));
        std::this_thread::sleep_for(1ms);
      }
    });
    const auto [run, report] = runCliReported(cliArgs(*db_, {"--jobs", "4", "--verify"}), kSplitSmall);
    done = true;
    writer.join();
    watcher.join();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_GE(most.load(), 2) << "the ranges are copied at once";
    const std::string verification = verificationOf(report, "t");
    if (*c.rows) {
      EXPECT_EQ(verification, std::string(c.rows) + " / " + c.rows + ": equal") << run.err;
    } else {
      const std::string rows = verification.substr(0, verification.find(' '));
      EXPECT_EQ(verification, rows + " / " + rows + ": equal") << run.err;
      EXPECT_GT(writes.load(), 0);
    }
    EXPECT_EQ(my("SELECT count(*) FROM information_schema.tables WHERE table_schema = DATABASE() AND table_name = "
                 "'quillbridge_run_state'"),
              "0");
  }
}

// Killed between its ranges, the table is finished by --resume: the ranges that committed are
// compared with the source at the resume's snapshot, a kept range that differs is copied again,
// the others copied, every row once, its indexes there. A table cut by pages is compared whole.
TEST_F(CliSplit, AKillBetweenTheRangesIsFinishedByResume) {
  constexpr const char* kKeyed = "CREATE TABLE big (id int PRIMARY KEY, email text UNIQUE, payload text)";
  constexpr const char* kKeyless = "CREATE TABLE big (id int, email text, payload text)";
  struct Case {
    const char* name;
    const char* source;
    // Run on the source between the kill and the resume, {kept} the smallest id the kill left; or "".
    std::string sourceChange;
    size_t recopied;  // kept ranges the change makes the resume copy again
    // The first resume fails the table with this, emptied, and the next copies it whole; or "".
    const char* refusal;
    const char* stateChange = "";  // run on the destination before the resume
  } cases[] = {
      {"by its key, the source as it was", kKeyed, "", 0, ""},
      {"by its key, a row of a kept range changed", kKeyed, "UPDATE big SET payload = 'changed' WHERE id = {kept}", 1,
       ""},
      {"by its key, a row of a kept range deleted", kKeyed, "DELETE FROM big WHERE id = {kept}", 1, ""},
      // Into the last range, kept or not.
      {"by its key, a row added beyond the largest key",
       kKeyed, "INSERT INTO big SELECT max(id) + 1000, 'e-new', 'new' FROM big", 1, ""},
      // Without what they were cut from, the kept ranges cannot be cut again, nor kept.
      {"by its key, range names without their basis", kKeyed, "", 0, "the ranges an earlier run copied cannot be read",
       "UPDATE quillbridge_run_state SET part = CONCAT(SUBSTRING_INDEX(part, ' ', 1), ' ', SUBSTRING_INDEX(part, ' ', -1)) "
       "WHERE part <> ''"},
      {"by pages, the source as it was", kKeyless, "", 0, ""},
      {"by pages, a row of a kept range changed", kKeyless, "UPDATE big SET payload = 'changed' WHERE id = {kept}", 0,
       "the source changed since the earlier run"},
  };
  const std::vector<std::string> args = cliArgs(*db_, {"--jobs", "3"});
  std::vector<std::string> resume = args;
  resume.insert(resume.end(), {"--resume", "--verbose", "--verify"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db_->pgExec(std::string("DROP TABLE IF EXISTS big;") + c.source +
                ";INSERT INTO big SELECT g, 'e' || g, repeat(md5(g::text), 8) FROM generate_series(1, 600000) g");
    db_->myExec("DROP TABLE IF EXISTS big, quillbridge_run_state");
    {
      CliProcess cli(args, kSplitSmall);
      std::string done = "0";
      for (int i = 0; i < 6000 && std::stoi(done) < 10; ++i) {
        std::this_thread::sleep_for(2ms);
        if (my("SELECT count(*) FROM information_schema.tables WHERE table_schema = DATABASE() AND table_name = "
               "'quillbridge_run_state'") != "0")
          done = my("SELECT count(*) FROM quillbridge_run_state WHERE part <> ''");
      }
      cli.signal(SIGKILL);
      EXPECT_NE(cli.wait().status, 0);
    }
    // The server finishes a COMMIT the killed run had sent: read once its sessions are gone.
    for (int i = 0; i < 5000 && my("SELECT count(*) FROM information_schema.processlist WHERE db = DATABASE() AND "
                                   "id <> CONNECTION_ID()") != "0";
         ++i)
      std::this_thread::sleep_for(2ms);
    const int ranges = std::stoi(my("SELECT count(*) FROM quillbridge_run_state WHERE part <> ''"));
    ASSERT_GE(ranges, 10);
    const std::string copied = my("SELECT count(*) FROM big");
    ASSERT_LT(std::stoi(copied), 600000);
    EXPECT_EQ(my("SELECT SUM(rows_copied) FROM quillbridge_run_state WHERE part <> ''"), copied)
        << "the committed rows are those of the recorded ranges";
    const int total = 600000 / 25000;
    const std::string kept = my("SELECT min(id) FROM big");
    std::string change = c.sourceChange;
    if (const size_t at = change.find("{kept}"); at != std::string::npos) change.replace(at, 6, kept);
    if (!change.empty()) db_->pgExec(change);
    if (*c.stateChange) db_->myExec(c.stateChange);
    if (*c.refusal) {
      const CliOutcome refused = runCli(resume, kSplitSmall);
      EXPECT_EQ(refused.status, 1) << refused.err;
      EXPECT_NE(refused.err.find(c.refusal), std::string::npos) << refused.err;
      EXPECT_EQ(my("SELECT count(*) FROM big"), "0");
    }

    const auto [run, report] = runCliReported(resume, kSplitSmall);
    EXPECT_EQ(run.status, 0) << run.err;
    size_t loads = 0;
    for (size_t at = run.err.find("LOAD DATA"); at != std::string::npos; at = run.err.find("LOAD DATA", at + 1))
      ++loads;
    EXPECT_GT(loads, 0u);
    if (!*c.refusal) {
      EXPECT_LE(loads, static_cast<size_t>(total - ranges) + c.recopied) << "only the ranges not done are copied";
    }
    const std::string rows = pg("SELECT count(*) FROM big");
    EXPECT_EQ(verificationOf(report, "big"), rows + " / " + rows + ": equal") << run.err;
    EXPECT_EQ(my("SELECT count(DISTINCT id) FROM big"), rows);
    if (c.source == kKeyed) {
      EXPECT_EQ(my("SELECT count(*) FROM information_schema.statistics WHERE table_schema = DATABASE() AND "
                   "table_name = 'big' AND column_name = 'email' AND non_unique = 0"),
                "1");
    }
    EXPECT_EQ(my("SELECT count(*) FROM information_schema.tables WHERE table_schema = DATABASE() AND table_name = "
                 "'quillbridge_run_state'"),
              "0");
  }
}

// A split table tells how its rows went, and a stop tells the rows its committed ranges keep for
// --resume, never 0 for a table that holds them.
TEST_F(CliSplit, AStoppedSplitTableReportsTheRowsItKeeps) {
  db_->pgExec("CREATE TABLE big (id int PRIMARY KEY, payload text);"
              "INSERT INTO big SELECT g, repeat(md5(g::text), 4) FROM generate_series(1, 600000) g");
  const std::string report = ::testing::TempDir() + "qb_split_stop_" + std::to_string(::getpid()) + ".json";
  CliProcess cli(cliArgs(*db_, {"--jobs", "3", "--report", report}), kSplitSmall);
  std::string done = "0";
  for (int i = 0; i < 6000 && std::stoi(done) < 5; ++i) {
    std::this_thread::sleep_for(2ms);
    if (my("SELECT count(*) FROM information_schema.tables WHERE table_schema = DATABASE() AND table_name = "
           "'quillbridge_run_state'") != "0")
      done = my("SELECT count(*) FROM quillbridge_run_state WHERE part <> ''");
  }
  cli.signal(SIGINT);
  const CliOutcome stopped = cli.wait();
  ASSERT_EQ(stopped.status, 130) << stopped.err;
  const nlohmann::json table = tableIn(nlohmann::json::parse(readFile(report)), "big");
  ::unlink(report.c_str());
  EXPECT_EQ(table.value("status", ""), "stopped") << table.dump();
  const std::string kept = my("SELECT SUM(rows_copied) FROM quillbridge_run_state WHERE part <> ''");
  EXPECT_EQ(std::to_string(table.value("rows_written", -1)), kept) << table.dump();
  EXPECT_EQ(my("SELECT count(*) FROM big"), kept);
  EXPECT_GE(table.value("rows_read", 0), table.value("rows_written", 0)) << table.dump();
  EXPECT_EQ(table.value("row_path", nlohmann::json()), "load-data") << table.dump();

  const auto [resumed, resumedReport] = runCliReported(cliArgs(*db_, {"--jobs", "3", "--resume"}), kSplitSmall);
  ASSERT_EQ(resumed.status, 0) << resumed.err;
  EXPECT_EQ(tableIn(resumedReport, "big").value("row_path", nlohmann::json()), "load-data") << resumedReport.dump();
  EXPECT_EQ(tableIn(resumedReport, "big").value("rows_written", 0), 600000) << resumedReport.dump();
}

// One range fails: the ranges that committed are not left as a table. One this run created is
// dropped, one that was there is emptied; the table is named, and a resume finds no range of it.
TEST_F(CliSplit, AFailingRangeLeavesNoPartOfTheTable) {
  db_->pgExec("CREATE TABLE big (id int PRIMARY KEY, payload text);"
              "INSERT INTO big SELECT g, md5(g::text) FROM generate_series(1, 300000) g");
  struct Case {
    const char* name;
    const char* destination;  // made on the destination first
    std::vector<std::string> extra;
    bool killSourceSession;   // the fault: a range's source session ended, else a row the destination refuses
    const char* left;         // the table's rows afterwards, or "" when it is not there
  } cases[] = {
      {"a range's source session is ended", "", {}, true, ""},
      {"a row the destination refuses, the table there before",
       "CREATE TABLE big (id int PRIMARY KEY, payload text, CHECK (id <> 290000))", {"--mode", "empty"}, false, "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db_->myExec("DROP TABLE IF EXISTS big");
    db_->myExec("DROP TABLE IF EXISTS quillbridge_run_state");
    if (*c.destination) db_->myExec(c.destination);
    CliProcess cli(cliArgs(*db_, [&] {
                     std::vector<std::string> a = {"--jobs", "3"};
                     a.insert(a.end(), c.extra.begin(), c.extra.end());
                     return a;
                   }()),
                   kSplitSmall);
    if (c.killSourceSession) {
      ASSERT_TRUE(waitForSource(copiesOf("big") + " AND query LIKE '%\"id\" >= %'", 2));
      db_->pgExec("SELECT pg_terminate_backend(pid) FROM (" +
                  copiesOf("big").replace(0, std::string("SELECT count(*)").size(), "SELECT pid") + " LIMIT 1) p");
    }
    const CliOutcome run = cli.wait();
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find("big"), std::string::npos) << run.err;
    const std::string there =
        my("SELECT count(*) FROM information_schema.tables WHERE table_schema = DATABASE() AND table_name = 'big'");
    if (*c.left) {
      EXPECT_EQ(there, "1");
      EXPECT_EQ(my("SELECT count(*) FROM big"), c.left);
    } else {
      EXPECT_EQ(there, "0");
    }
    EXPECT_EQ(my("SELECT count(*) FROM quillbridge_run_state WHERE part <> ''"), "0");
  }
}

}  // namespace
}  // namespace qb::test
