#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "db/connection_string.h"
#include "support/cli_process.h"
#include "support/fake_port.h"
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

}  // namespace
}  // namespace qb::test
