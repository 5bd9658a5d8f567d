#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "db/connection_string.h"
#include "support/cli_process.h"
#include "support/fake_port.h"
#include "support/private_postgres.h"
#include "support/servers.h"
#include "window/run.h"

namespace qb::test {
namespace {

// A parent table large enough that its copy takes a while, listed before its child, and a writer
// adding a parent and its child in one transaction, again and again, while a run copies both. A run
// that read the child at a later moment than the parent would bring children whose parent it left
// behind.
class OneMoment : public ::testing::Test {
 protected:
  void SetUp() override {
    QB_REQUIRE_SERVERS();
    db_ = std::make_unique<ScratchDatabases>();
    db_->pgExec(
        "CREATE TABLE a_parent (id bigserial PRIMARY KEY, pad text);"
        "INSERT INTO a_parent (pad) SELECT repeat('p', 200) FROM generate_series(1, 200000);"
        "CREATE TABLE b_child (id bigserial PRIMARY KEY, parent_id bigint NOT NULL);"
        "INSERT INTO b_child (parent_id) SELECT g FROM generate_series(1, 1000) g;");
  }

  void startWriter() {
    writer_ = std::thread([this] {
      PgConnection pg;
      pg.open(buildSourceString(db_->pgBoxes()));
      while (!done_) {
        pg.exec("WITH p AS (INSERT INTO a_parent (pad) VALUES ('new') RETURNING id) "
                "INSERT INTO b_child (parent_id) SELECT id FROM p");
        ++written_;
      }
    });
  }

  void stopWriter() {
    done_ = true;
    if (writer_.joinable()) writer_.join();
  }

  void TearDown() override { stopWriter(); }

  std::string orphans() {
    return db_->myScalar("SELECT COUNT(*) FROM b_child c LEFT JOIN a_parent p ON p.id = c.parent_id WHERE p.id IS NULL");
  }

  std::unique_ptr<ScratchDatabases> db_;
  std::thread writer_;
  std::atomic<bool> done_{false};
  std::atomic<long> written_{0};
};

TEST_F(OneMoment, TheCommandLineReadsEveryTableAtOneMoment) {
  startWriter();
  const CliOutcome run = runCli({"--from", sourceUri(db_->pgBoxes()), "--to", targetUri(db_->myBoxes()),
                                 "--constraints", "none", "--indexes", "none"});
  stopWriter();
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_GT(written_, 0);
  EXPECT_EQ(orphans(), "0");
  EXPECT_GT(std::stol(db_->myScalar("SELECT COUNT(*) FROM b_child")), 1000);
}

TEST_F(OneMoment, TheWindowReadsEveryTableAtOneMoment) {
  WindowConnections cnn(*db_);
  FakeWindow w;
  w.addListedRow("a_parent", 200000);
  w.addListedRow("b_child", 1000);
  startWriter();
  ProcessTables(cnn.source, cnn.target, w);
  stopWriter();
  for (const auto& box : w.boxes) ADD_FAILURE() << box.title << ": " << box.text;
  EXPECT_GT(written_, 0);
  EXPECT_EQ(orphans(), "0");
  // The source session is left without an open transaction.
  EXPECT_EQ(PQtransactionStatus(cnn.source.handle()), PQTRANS_IDLE);
}

// A snapshot the user exported and keeps open: the run reads the rows as they were then.
TEST_F(OneMoment, ASnapshotOfTheUsersOwnIsReadAsItWas) {
  PgConnection holder;
  holder.open(buildSourceString(db_->pgBoxes()));
  const std::string name(
      holder.exec("BEGIN ISOLATION LEVEL REPEATABLE READ; SELECT pg_export_snapshot()").value(0, 0));
  db_->pgExec("INSERT INTO b_child (parent_id) VALUES (1)");
  const CliOutcome run = runCli({"--from", sourceUri(db_->pgBoxes()), "--to", targetUri(db_->myBoxes()),
                                 "--tables", "b_child", "--snapshot", name});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(db_->myScalar("SELECT COUNT(*) FROM b_child"), "1000");

  const CliOutcome refused = runCli({"--from", sourceUri(db_->pgBoxes()), "--to", targetUri(db_->myBoxes()),
                                     "--snapshot", "x'; DROP TABLE b_child; --"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("is not a snapshot name"), std::string::npos) << refused.err;
}

// Another session's TRUNCATE of a table the run has yet to read: an older snapshot would see its new,
// empty file, so it waits for the run, and the run copies the rows as they were.
TEST_F(OneMoment, ATruncateDuringTheRunWaitsForIt) {
  for (const std::vector<std::string>& jobs : {std::vector<std::string>{}, {"--jobs", "2"}}) {
    SCOPED_TRACE(jobs.empty() ? "one job" : "two jobs");
    db_->pgExec("TRUNCATE b_child; INSERT INTO b_child (parent_id) SELECT g FROM generate_series(1, 1000) g");
    std::atomic<bool> truncated{false};
    std::string truncateError;
    std::thread truncater([&] {
      PgConnection pg;
      pg.open(buildSourceString(db_->pgBoxes()));
      // Once the first table is being copied.
      for (int i = 0; i < 6000; ++i) {
        if (pg.exec("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND query LIKE '%COPY%a_parent%' AND state = 'active' "
                    "AND pid <> pg_backend_pid()")
                .value(0, 0) != "0")
          break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      try {
        pg.exec("BEGIN; TRUNCATE b_child; INSERT INTO b_child (parent_id) VALUES (1); COMMIT");
        truncated = true;
      } catch (const DbError& e) {
        truncateError = e.what();
      }
    });
    std::vector<std::string> args = {"--from", sourceUri(db_->pgBoxes()), "--to", targetUri(db_->myBoxes()),
                                     "--mode", "drop", "--constraints", "none", "--indexes", "none"};
    args.insert(args.end(), jobs.begin(), jobs.end());
    const CliOutcome run = runCli(args);
    truncater.join();
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(truncated) << truncateError;
    EXPECT_EQ(db_->myScalar("SELECT COUNT(*) FROM b_child"), "1000");
    EXPECT_EQ(db_->pgScalar("SELECT count(*) FROM b_child"), "1");
  }
}

// What refuses the run before it touches the destination: a table another session holds exclusively
// past the wait, a snapshot of the right form the server does not know. An earlier copy stays.
TEST_F(OneMoment, ARunThatCannotTakeItsMomentTouchesNothing) {
  const CliOutcome first = runCli({"--from", sourceUri(db_->pgBoxes()), "--to", targetUri(db_->myBoxes()),
                                   "--tables", "b_child"});
  ASSERT_EQ(first.status, 0) << first.err;
  struct Case {
    const char* what;
    std::vector<std::string> options;
    const char* said;
  };
  const Case cases[] = {
      {"locked", {"--timeout", "1"}, "b_child by process "},
      {"unknown snapshot", {"--snapshot", "00000003-0000001B-1"}, "invalid snapshot identifier"},
  };
  PgConnection holder;
  holder.open(buildSourceString(db_->pgBoxes()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.what == std::string("locked")) holder.exec("BEGIN; LOCK TABLE b_child IN ACCESS EXCLUSIVE MODE");
    std::vector<std::string> args = {"--from", sourceUri(db_->pgBoxes()), "--to", targetUri(db_->myBoxes()), "--mode", "drop"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const CliOutcome run = runCli(args);
    if (c.what == std::string("locked")) holder.exec("ROLLBACK");
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    EXPECT_EQ(db_->myScalar("SELECT COUNT(*) FROM b_child"), "1000");
    EXPECT_EQ(db_->myScalar("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() "
                            "AND TABLE_NAME = 'a_parent'"),
              "0");
  }
}

// Each reading session locks every chosen table, as a dump does: a source whose lock table cannot
// hold them refuses the run before the destination is touched, naming the setting that mends it.
TEST(OneMomentLocks, ALockTableTooSmallRefusesTheRunBeforeAnythingIsTouched) {
  QB_REQUIRE_SERVERS();
  ScratchDatabases db;
  // Room for some 10 locks for each of 22 possible backends.
  PrivatePostgres source("-c max_connections=20 -c max_locks_per_transaction=10 -c max_wal_senders=0 "
                         "-c max_replication_slots=0 -c max_worker_processes=0 -c autovacuum_max_workers=1");
  for (int batch = 0; batch < 30; ++batch)
    source.exec("DO $$ BEGIN FOR i IN " + std::to_string(batch * 20 + 1) + ".." + std::to_string(batch * 20 + 20) +
                " LOOP EXECUTE format('CREATE TABLE t%s (id int)', lpad(i::text, 3, '0')); END LOOP; END $$");
  db.myExec("CREATE TABLE t001 (id int); INSERT INTO t001 VALUES (7)");
  const std::map<std::string, std::optional<std::string>> password = {{"PGPASSWORD", source.boxes().password}};
  CliProcess run({"--from", sourceUri(source.boxes()), "--to", targetUri(db.myBoxes()), "--mode", "drop"}, password);
  const CliOutcome refused = run.wait();
  EXPECT_EQ(refused.status, 2) << refused.err;
  EXPECT_NE(refused.err.find("cannot lock the run's 600 tables for reading: its lock table is full "
                             "(max_locks_per_transaction 10;"),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(db.myScalar("SELECT id FROM t001"), "7");
}

}  // namespace
}  // namespace qb::test
