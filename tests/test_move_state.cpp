#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/connection_string.h"
#include "follow/fence.h"
#include "support/cli_process.h"
#include "support/private_mariadb.h"
#include "support/scratch_cli.h"
#include "support/servers.h"

namespace qb::test {
namespace {

using namespace std::chrono_literals;

// A live move's recorded phase through the command line: what --status says, what a rerun does
// with a damaged row and with a cut-over that ended under its fence.
class MoveState : public ::testing::Test {
 protected:
  void SetUp() override {
    QB_REQUIRE_SERVERS();
    db_ = std::make_unique<ScratchDatabases>();
    db_->pgExec(
        "CREATE TABLE item (id serial PRIMARY KEY, name text NOT NULL);"
        "INSERT INTO item (name) SELECT 'i' || g FROM generate_series(1, 1000) g;");
    CliProcess follow(args({"--follow"}));
    ASSERT_TRUE(follow.waitForError("following the changes since", 120s)) << follow.wait().err;
    follow.signal(SIGINT);
    ASSERT_EQ(follow.wait().status, 130);
    slot_ = db_->myScalar("SELECT slot FROM quillbridge_follow_state");
  }

  void TearDown() override {
    if (db_) dropLeftSlots(*db_);
  }

  std::vector<std::string> args(const std::vector<std::string>& more) const { return cliArgs(*db_, more); }
  std::string phase() { return db_->myScalar("SELECT phase FROM quillbridge_follow_state"); }
  std::string slotCount() {
    return db_->pgScalar("SELECT count(*) FROM pg_replication_slots WHERE slot_name = '" + slot_ + "'");
  }
  // Inserts 50 rows and updates 10 on the source: what a cut-over must not lose.
  void write() {
    db_->pgExec("INSERT INTO item (name) SELECT 'w' || g FROM generate_series(1, 50) g;"
                "UPDATE item SET name = name || '+' WHERE id <= 10");
  }
  void expectCopied() {
    EXPECT_EQ(db_->myScalar("SELECT COUNT(*) FROM item"), "1050");
    EXPECT_EQ(db_->myScalar("SELECT COUNT(*) FROM item WHERE name LIKE '%+'"), "10");
  }

  void expectNamedWhileWaiting(const std::string& holderSql, const std::string& says);

  std::unique_ptr<ScratchDatabases> db_;
  std::string slot_;
};

TEST_F(MoveState, StatusSaysThePhaseAndTheSource) {
  EXPECT_EQ(phase(), "following");
  const std::string report = "/tmp/qb-status-report-" + std::to_string(::getpid()) + ".json";
  const CliOutcome status = runCli(args({"--status", "--report", report}));
  ASSERT_EQ(status.status, 0) << status.err;
  EXPECT_NE(status.out.find("slot " + slot_ + ": following"), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("public.item -> item"), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("the slot exists"), std::string::npos) << status.out;
  const nlohmann::json json = nlohmann::json::parse(readFile(report));
  std::remove(report.c_str());
  EXPECT_EQ(json["follow"]["status"]["phase"], "following");
  EXPECT_EQ(json["follow"]["status"]["slot_exists"], true);
  EXPECT_EQ(json["follow"]["status"]["fenced"], false);
}

// The damage that once cut over nothing at exit 0, dropping the slot with the changes unapplied:
// refused with the row named, the slot kept and nothing fenced; mended, the move goes on.
TEST_F(MoveState, DamagedStateRowIsRefusedKeepingTheSlot) {
  write();
  const std::string saved = db_->myScalar("SELECT tables FROM quillbridge_follow_state");
  struct Case {
    const char* damage;
    const char* says;
  };
  const Case cases[] = {
      {"tables = '{}'", "tables is not a list of tables"},
      {"tables = '[]'", "lists no tables while the slot exists"},
      {"phase = 'cutting'", "phase 'cutting' is not a phase"},
      {"own_publication = 7", "own_publication is '7'"},
  };
  for (const Case& c : cases) {
    db_->myExec(std::string("UPDATE quillbridge_follow_state SET ") + c.damage);
    for (const char* step : {"--cutover", "--follow", "--status"}) {
      const CliOutcome run = runCli(args({step}));
      EXPECT_EQ(run.status, 2) << c.damage << " " << step << ": " << run.err;
      EXPECT_NE(run.err.find("the row of slot " + slot_ + " in the destination's quillbridge_follow_state"),
                std::string::npos)
          << run.err;
      EXPECT_NE(run.err.find(c.says), std::string::npos) << c.damage << ": " << run.err;
    }
    EXPECT_EQ(slotCount(), "1") << c.damage;
    EXPECT_EQ(db_->pgScalar("SELECT count(*) FROM pg_trigger WHERE tgname LIKE 'quillbridge\\_fence\\_%'"), "0");
    db_->myExec("UPDATE quillbridge_follow_state SET tables = '" + saved +
                "', phase = 'following', own_publication = 1");
  }
  const CliOutcome cut = runCli(args({"--cutover"}));
  ASSERT_EQ(cut.status, 0) << cut.err;
  expectCopied();
  EXPECT_EQ(slotCount(), "0");
}

// A cut-over whose process ended with the fence up (recorded Fenced, its triggers on the source):
// --follow is refused while the fence stands, --status says so, and --cutover finishes the move,
// comparing the tables whole under the fence it keeps.
TEST_F(MoveState, CutoverThatEndedFencedIsFinishedByTheNext) {
  write();
  db_->myExec("UPDATE quillbridge_follow_state SET phase = 'checking_live'");
  db_->myExec("UPDATE quillbridge_follow_state SET phase = 'fenced'");
  follow::raiseFence(db_->pg(), slot_, {{"public", "item"}}, "lift it");

  const CliOutcome again = runCli(args({"--follow"}));
  EXPECT_EQ(again.status, 2) << again.err;
  EXPECT_NE(again.err.find("--unfence"), std::string::npos) << again.err;
  const CliOutcome status = runCli(args({"--status"}));
  EXPECT_EQ(status.status, 0) << status.err;
  EXPECT_NE(status.out.find(": fenced"), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("the followed tables are fenced"), std::string::npos) << status.out;

  const CliOutcome cut = runCli(args({"--cutover"}));
  ASSERT_EQ(cut.status, 0) << cut.err;
  EXPECT_NE(cut.err.find("compared whole"), std::string::npos) << cut.err;
  expectCopied();
  EXPECT_EQ(slotCount(), "0");
  EXPECT_EQ(db_->myScalar("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() AND "
                          "TABLE_NAME = 'quillbridge_follow_state'"),
            "0");
  // The fence stays after the cut-over, as after any.
  EXPECT_NE(db_->pgScalar("SELECT count(*) FROM pg_trigger WHERE tgname LIKE 'quillbridge\\_fence\\_%'"), "0");
}

// Lifted by --unfence with only the source open, the fence is gone though the row still says
// Fenced: --follow goes on from where the destination stands.
TEST_F(MoveState, FencedRowWithoutItsFenceFollowsOn) {
  db_->myExec("UPDATE quillbridge_follow_state SET phase = 'fenced'");
  write();
  CliProcess follow(args({"--follow"}));
  ASSERT_TRUE(follow.waitForError("following:", 60s)) << follow.wait().err;
  follow.signal(SIGINT);
  EXPECT_EQ(follow.wait().status, 130);
  EXPECT_EQ(phase(), "following");
  const CliOutcome cut = runCli(args({"--cutover"}));
  ASSERT_EQ(cut.status, 0) << cut.err;
  expectCopied();
}

// The advice fits the case: a follow still streaming is named by its process, and a slot the
// destination knows nothing of (its database dropped and made again) names --abandon.
TEST_F(MoveState, CutoverWhileAFollowRunsNamesThatFollow) {
  CliProcess follow(args({"--follow"}));
  ASSERT_TRUE(follow.waitForError("following:", 60s)) << follow.wait().err;
  for (const char* step : {"--cutover", "--follow"}) {
    const CliOutcome refused = runCli(args({step}));
    EXPECT_EQ(refused.status, 2) << refused.err;
    EXPECT_NE(refused.err.find("a follow of the slot " + slot_ + " still runs (quillbridge-cli follow (pid " +
                               std::to_string(follow.pid()) + ")"),
              std::string::npos)
        << refused.err;
    EXPECT_EQ(refused.err.find("run --follow again"), std::string::npos) << refused.err;
  }
  follow.signal(SIGINT);
  EXPECT_EQ(follow.wait().status, 130);
  EXPECT_EQ(phase(), "following");
}

// A session on the source that the cut-over waits for is named while it waits (its pid and state;
// other tests' sessions may be named beside it), and once it ends the cut-over goes on.
void MoveState::expectNamedWhileWaiting(const std::string& holderSql, const std::string& says) {
  PgConnection holder;
  holder.open(buildSourceString(db_->pgBoxes()));
  const std::string pid = std::string(holder.exec("SELECT pg_backend_pid()").value(0, 0));
  holder.exec(holderSql);
  CliProcess cut(args({"--cutover"}));
  const bool named = cut.waitForError("pid " + pid + " (quillbridge, idle in transaction", 60s);
  holder.exec("COMMIT");
  const CliOutcome done = cut.wait();
  EXPECT_TRUE(named) << done.err;
  const size_t said = done.err.find(says), at = done.err.find("pid " + pid + " (quillbridge");
  EXPECT_TRUE(said != std::string::npos && at != std::string::npos && said < at &&
              done.err.find('\n', said) > at)
      << done.err;
  EXPECT_EQ(done.status, 0) << done.err;
}

TEST_F(MoveState, OpenTransactionThatHoldsTheCheckIsNamed) {
  expectNamedWhileWaiting("BEGIN; UPDATE item SET name = name WHERE id = 1",
                          "the cut-over's check waits for transactions open on the source to end: ");
}

TEST_F(MoveState, SessionThatHoldsTheFenceIsNamed) {
  // A lock without a transaction id: the check's slot does not wait for it, the fence does.
  expectNamedWhileWaiting("BEGIN; LOCK TABLE item IN ROW EXCLUSIVE MODE", "the fence waits for the followed tables: ");
}

TEST_F(MoveState, SlotWithoutItsDestinationStateNamesAbandon) {
  db_->myExec("DROP TABLE quillbridge_follow_state");
  for (const char* step : {"--cutover", "--follow"}) {
    const CliOutcome refused = runCli(args({step}));
    EXPECT_EQ(refused.status, 2) << refused.err;
    EXPECT_NE(refused.err.find("the source has the slot " + slot_ + " of an earlier live move"), std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find("--abandon"), std::string::npos) << refused.err;
  }
  EXPECT_EQ(slotCount(), "1");
  EXPECT_EQ(runCli(args({"--abandon"})).status, 0);
  EXPECT_EQ(slotCount(), "0");
}

// A table without a key (REPLICA IDENTITY FULL) under the fence: only the rows the stream changed
// since the first check are compared, found by a column's values in the stream's old and new rows
// (duplicates and NULLs among them), and a changed row the destination spoils is found.
class KeylessCutover : public ::testing::Test {
 protected:
  void SetUp() override {
    QB_REQUIRE_SERVERS();
    db_ = std::make_unique<ScratchDatabases>();
    db_->pgExec(
        "CREATE TABLE loose (a int, b text, t timestamp); ALTER TABLE loose REPLICA IDENTITY FULL;"
        "INSERT INTO loose SELECT g % 500, 'l' || (g % 7), '2024-03-01 10:00:00.5'::timestamp + g * interval '1 s' "
        "FROM generate_series(1, 20000) g;"
        "INSERT INTO loose VALUES (NULL, NULL, NULL), (NULL, 'n', NULL), (7, 'twin', NULL), (7, 'twin', NULL);");
    CliProcess follow(cliArgs(*db_, {"--follow"}));
    ASSERT_TRUE(follow.waitForError("following the changes since", 120s)) << follow.wait().err;
    follow.signal(SIGINT);
    ASSERT_EQ(follow.wait().status, 130);
  }
  void TearDown() override {
    if (db_) dropLeftSlots(*db_);
  }

  // The cut-over, the changes made while it checks the tables before its fence.
  CliOutcome cutOverWhile(const std::string& changes) {
    CliProcess cut(cliArgs(*db_, {"--cutover", "-v"}));
    EXPECT_TRUE(cut.waitForError("then verifying every table there", 60s));
    db_->pgExec(changes);
    return cut.wait();
  }

  std::unique_ptr<ScratchDatabases> db_;
};

TEST_F(KeylessCutover, ChangedRowsAreComparedWithoutAKey) {
  const CliOutcome done = cutOverWhile(
      "INSERT INTO loose VALUES (7, 'twin', NULL), (NULL, NULL, NULL), (501, 'new', now()::timestamp);"
      "UPDATE loose SET b = 'one of twins' WHERE ctid = (SELECT ctid FROM loose WHERE a = 7 AND b = 'twin' LIMIT 1);"
      "UPDATE loose SET a = NULL WHERE a = 3 AND b = 'l3';"
      "DELETE FROM loose WHERE ctid = (SELECT ctid FROM loose WHERE a IS NULL AND b IS NULL LIMIT 1);"
      "DELETE FROM loose WHERE a = 499");
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_EQ(done.err.find("verified whole under the fence"), std::string::npos) << done.err;
  EXPECT_EQ(db_->myScalar("SELECT COUNT(*) FROM loose"), db_->pgScalar("SELECT count(*) FROM loose"));
  EXPECT_EQ(db_->myScalar("SELECT COUNT(*) FROM loose WHERE a <=> 7 AND b = 'twin'"), "2");
}

TEST_F(KeylessCutover, SpoiledChangedRowIsFound) {
  db_->myExec("CREATE TRIGGER spoil BEFORE UPDATE ON loose FOR EACH ROW SET NEW.b = CONCAT(NEW.b, '!')");
  const CliOutcome done = cutOverWhile("UPDATE loose SET t = NULL WHERE ctid = (SELECT ctid FROM loose WHERE a = 11 LIMIT 1)");
  EXPECT_EQ(done.status, 1) << done.err;
  EXPECT_NE(done.err.find("differs"), std::string::npos) << done.err;
}

// The destination restarted while the cut-over verifies the tables before its fence: the follow's
// session and the checking ones are reconnected and the tables checked again; the server's loss is
// said as a loss, never as a table that differs.
TEST(MoveStateLoss, DestinationRestartedDuringTheLiveCheckIsReconnected) {
  QB_REQUIRE_SERVERS();
  ScratchDatabases db;
  db.pgExec("CREATE TABLE item (id serial PRIMARY KEY, name text NOT NULL, note text);"
            "INSERT INTO item (name, note) SELECT 'i' || g, md5(g::text) FROM generate_series(1, 300000) g;");
  PrivateMariaDb target(false);
  const std::string slot = "quillbridge_" + db.name() + "_private";
  const auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> run = {"--from", sourceUri(db.pgBoxes()), "--to", targetUri(target.boxes()), "--slot", slot};
    run.insert(run.end(), more.begin(), more.end());
    return run;
  };
  const std::map<std::string, std::optional<std::string>> password = {{"MYSQL_PWD", target.boxes().password}};
  {
    CliProcess follow(with({"--follow"}), password);
    ASSERT_TRUE(follow.waitForError("following the changes since", 120s)) << follow.wait().err;
    follow.signal(SIGINT);
    ASSERT_EQ(follow.wait().status, 130);
  }
  db.pgExec("INSERT INTO item (name) SELECT 'w' || g FROM generate_series(1, 50) g;"
            "UPDATE item SET name = name || '+' WHERE id <= 10");
  CliProcess cut(with({"--cutover"}), password);
  ASSERT_TRUE(cut.waitForError("then verifying every table there", 60s)) << cut.wait().err;
  target.kill();
  std::this_thread::sleep_for(1s);
  target.restart();
  ASSERT_TRUE(cut.waitForEnd(120s));
  const CliOutcome done = cut.wait();
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_NE(done.err.find("lost the destination"), std::string::npos) << done.err;
  EXPECT_EQ(done.err.find("differs"), std::string::npos) << done.err;
  EXPECT_EQ(target.scalar("SELECT COUNT(*) FROM item"), "300050");
  EXPECT_EQ(target.scalar("SELECT COUNT(*) FROM item WHERE name LIKE '%+'"), "10");
  dropLeftSlots(db);
}

}  // namespace
}  // namespace qb::test
