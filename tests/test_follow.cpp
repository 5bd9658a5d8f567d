#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "db/connection_string.h"
#include "support/cli_process.h"
#include "support/private_mariadb.h"
#include "support/private_postgres.h"
#include "support/scratch_cli.h"
#include "support/server_global.h"
#include "support/servers.h"
#include "support/waiting.h"
#include "support/writer.h"

namespace qb::test {
namespace {

using namespace std::chrono_literals;

// A live move end to end through the command line: the copy at the slot's snapshot, the stream of
// changes after it, the cut-over.
class Follow : public ::testing::Test {
 protected:
  void SetUp() override {
    QB_REQUIRE_SERVERS();
    db_ = std::make_unique<ScratchDatabases>();
    db_->pgExec(
        "CREATE TABLE parent (id serial PRIMARY KEY, name text NOT NULL, big text, flag boolean, at timestamptz, "
        "  price real, data bytea);"
        "CREATE TABLE child (id serial PRIMARY KEY, parent_id int NOT NULL REFERENCES parent ON DELETE CASCADE, qty int);"
        "CREATE TABLE nokey (a int, b text);"
        "ALTER TABLE nokey REPLICA IDENTITY FULL;"
        "INSERT INTO parent (name, big, flag, at, price, data) SELECT 'p' || g, "
        "  (SELECT string_agg(md5(random()::text || k), '') FROM generate_series(1, 300) k), g % 2 = 0, "
        "  '2024-03-01 10:00:00+02'::timestamptz + g * interval '1 minute', g / 7.0, decode(md5(g::text), 'hex') "
        "  FROM generate_series(1, 2000) g;"
        "INSERT INTO child (parent_id, qty) SELECT 1 + g % 1000, g FROM generate_series(1, 3000) g;"
        "INSERT INTO nokey SELECT g, 'n' || g FROM generate_series(1, 500) g;");
  }

  // A slot left by a failed test would keep its database from being dropped.
  void TearDown() override {
    if (db_) dropLeftSlots(*db_);
  }

  std::vector<std::string> args(const std::vector<std::string>& more) const { return cliArgs(*db_, more); }

  std::string slot() const {
    std::string name = "quillbridge_";
    for (char c : db_->name()) name += std::isalnum(static_cast<unsigned char>(c)) ? std::tolower(c) : '_';
    return name.substr(0, 63);
  }

  // Every row of each table on both sides, as one digest each; `my` answers on the destination.
  void expectEqualRows(const std::function<std::string(const std::string&)>& my = {}) {
    const auto target = my ? my : [this](const std::string& sql) { return db_->myScalar(sql); };
    const std::pair<const char*, const char*> tables[][2] = {
        {{"parent", "SELECT md5(string_agg(id || ':' || name || ':' || md5(coalesce(big, '-')) || ':' || "
                    "coalesce(flag::int::text, '-'), ',' ORDER BY id)) FROM parent"},
         {"parent", "SELECT MD5(GROUP_CONCAT(CONCAT(id, ':', name, ':', MD5(COALESCE(big, '-')), ':', "
                    "COALESCE(flag, '-')) ORDER BY id SEPARATOR ',')) FROM parent"}},
        {{"child", "SELECT md5(string_agg(id || ':' || parent_id || ':' || coalesce(qty::text, '-'), ',' ORDER BY id)) "
                   "FROM child"},
         {"child", "SELECT MD5(GROUP_CONCAT(CONCAT(id, ':', parent_id, ':', COALESCE(qty, '-')) ORDER BY id "
                   "SEPARATOR ',')) FROM child"}},
        {{"nokey", "SELECT md5(string_agg(a || ':' || coalesce(b, '-'), ',' ORDER BY a, b)) FROM nokey"},
         {"nokey", "SELECT MD5(GROUP_CONCAT(CONCAT(a, ':', COALESCE(b, '-')) ORDER BY a, b SEPARATOR ',')) FROM nokey"}},
    };
    for (const auto& t : tables) {
      SCOPED_TRACE(t[0].first);
      EXPECT_EQ(db_->pgScalar(std::string("SELECT count(*) FROM ") + t[0].first),
                target(std::string("SELECT COUNT(*) FROM ") + t[1].first));
      EXPECT_EQ(db_->pgScalar(t[0].second), target(std::string("SET STATEMENT group_concat_max_len = 1073741824 FOR ") + t[1].second));
    }
  }

  std::string slotsLeft() {
    return db_->pgScalar("SELECT count(*) FROM pg_replication_slots WHERE slot_name = '" + slot() + "'");
  }

  bool waitForTarget(const std::string& sql, const std::string& value, std::chrono::seconds limit = 30s) {
    return test::waitForTarget(*db_, sql, value, limit) == value;
  }

  std::unique_ptr<ScratchDatabases> db_;
};

// Writes to the three tables until stopped: inserts, updates that leave the big TOASTed column alone,
// a key change, deletes cascading to children, the keyless table's changes, rolled-back transactions
// and one transaction over three tables. Round i inserts the parent 'w<i>'.
bool writeRound(PgConnection& conn, int i) {
  if (i >= 10000) return false;
  const std::string n = std::to_string(i);
  conn.exec("INSERT INTO parent (name, flag, at, price, data) VALUES ('w" + n + "', true, now(), 0.1, '\\x00ff')");
  conn.exec("UPDATE parent SET name = name || '+', flag = NOT coalesce(flag, false) WHERE id = " +
            std::to_string(1 + i % 1500));
  // Parents 1002 to 1499 are never deleted nor given another key below.
  conn.exec("BEGIN; INSERT INTO child (parent_id, qty) VALUES (" + std::to_string(1002 + i % 498) + ", " + n +
            "); UPDATE nokey SET b = b || 'x' WHERE a = " + std::to_string(1 + i % 500) +
            "; UPDATE parent SET price = price + 1 WHERE id = " + std::to_string(1 + i % 1000) + "; COMMIT");
  conn.exec("BEGIN; DELETE FROM child; ROLLBACK");
  if (i % 10 == 0) conn.exec("DELETE FROM parent WHERE id = " + std::to_string(1 + i / 10 % 1000));  // cascades
  if (i % 15 == 0) conn.exec("UPDATE parent SET id = id + 100000 WHERE id = " + std::to_string(1500 + i / 15));
  if (i % 20 == 0) conn.exec("DELETE FROM nokey WHERE a = " + std::to_string(i / 20 % 500));
  if (i % 25 == 0) conn.exec("INSERT INTO nokey VALUES (7, 'twin'), (7, 'twin')");
  return true;
}

// The parent of the writer's next round, which a follow running now can only have streamed: once it
// is on the destination, changes made during the follow are arriving.
std::string streamedParent(const Writer& writer) {
  return "SELECT COUNT(*) FROM parent WHERE name = 'w" + std::to_string(writer.rounds() + 1) + "'";
}

TEST_F(Follow, WriterDuringAndAfterTheCopyThenCutOver) {
  Writer writer(db_->pgBoxes(), writeRound);
  CliProcess follow(args({"--follow", "--jobs", "2"}));
  ASSERT_TRUE(follow.waitForError("following the changes since", 120s)) << follow.wait().err;
  ASSERT_TRUE(writer.waitForMoreRounds(200));
  writer.stop();
  ASSERT_GT(writer.rounds(), 10);
  // Everything the writer committed arrives while the follow runs.
  ASSERT_TRUE(waitForTarget("SELECT COUNT(*) FROM parent WHERE name = 'w" + std::to_string(writer.rounds()) + "'", "1"));
  follow.signal(SIGINT);
  const CliOutcome stopped = follow.wait();
  EXPECT_EQ(stopped.status, 130) << stopped.err;
  EXPECT_NE(stopped.err.find("run the same command again to go on"), std::string::npos) << stopped.err;
  EXPECT_EQ(slotsLeft(), "1");

  const CliOutcome cut = runCli(args({"--cutover"}));
  EXPECT_EQ(cut.status, 0) << cut.err;
  EXPECT_NE(cut.err.find("cut-over done"), std::string::npos) << cut.err;
  expectEqualRows();
  EXPECT_EQ(slotsLeft(), "0");
  EXPECT_EQ(db_->pgScalar("SELECT count(*) FROM pg_publication WHERE pubname = '" + slot() + "'"), "0");
  EXPECT_EQ(db_->myScalar("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() AND "
                          "TABLE_NAME = 'quillbridge_follow_state'"),
            "0");
  // The counter carries on past the source's sequence.
  // (or past the largest id, where a key change moved one beyond the sequence)
  const std::string next =
      db_->pgScalar("SELECT greatest((SELECT last_value + 1 FROM parent_id_seq), (SELECT max(id) + 1 FROM parent))");
  db_->myExec("INSERT INTO parent (name) VALUES ('after')");
  EXPECT_EQ(db_->myScalar("SELECT id FROM parent WHERE name = 'after'"), next);
}

// Killed outright mid-stream, the follow starts again where the destination stands: nothing lost,
// nothing applied twice.
TEST_F(Follow, KilledMidStreamResumesExactlyOnce) {
  Writer writer(db_->pgBoxes(), writeRound);
  {
    CliProcess follow(args({"--follow"}));
    ASSERT_TRUE(follow.waitForError("following the changes since", 120s)) << follow.wait().err;
    ASSERT_TRUE(waitForTarget(streamedParent(writer), "1"));
    follow.signal(SIGKILL);
    follow.wait();
  }
  ASSERT_TRUE(writer.waitForMoreRounds(50));  // changes the killed follow never saw
  writer.stop();
  const CliOutcome cut = runCli(args({"--cutover"}));
  EXPECT_EQ(cut.status, 0) << cut.err;
  expectEqualRows();
  EXPECT_EQ(slotsLeft(), "0");
}

// The destination killed mid-transaction without reconnecting: the follow stops with the lost
// connection, keeps its slot, and once the server is back a new --follow goes on from what the
// server committed.
TEST_F(Follow, DestinationKilledMidTransactionResumes) {
  PrivateMariaDb target(false);
  const TargetScalar onTarget = [&](const std::string& sql) { return target.scalar(sql); };
  const std::string slot = "quillbridge_" + db_->name() + "_private";
  const std::vector<std::string> run = {"--from", sourceUri(db_->pgBoxes()), "--to", targetUri(target.boxes()),
                                        "--slot", slot};
  const auto with = [&](std::vector<std::string> more) {
    more.insert(more.begin(), run.begin(), run.end());
    return more;
  };
  const std::map<std::string, std::optional<std::string>> password = {{"MYSQL_PWD", target.boxes().password}};
  Writer writer(db_->pgBoxes(), writeRound);
  {
    CliProcess follow(with({"--follow", "--retry-for", "0"}), password);
    ASSERT_TRUE(follow.waitForError("following the changes since", 120s)) << follow.wait().err;
    ASSERT_EQ(test::waitForTarget(onTarget, streamedParent(writer), "1"), "1");
    target.kill();
    ASSERT_TRUE(follow.waitForEnd(60s));
    const CliOutcome lost = follow.wait();
    EXPECT_EQ(lost.status, 1) << lost.err;
    EXPECT_NE(lost.err.find("run --follow again"), std::string::npos) << lost.err;
  }
  target.restart();
  {
    CliProcess follow(with({"--follow"}), password);
    const std::string afterRestart = streamedParent(writer);
    ASSERT_TRUE(writer.waitForMoreRounds(50));  // while the follow starts again
    writer.stop();
    ASSERT_TRUE(follow.waitForError("following:", 60s)) << follow.wait().err;
    ASSERT_EQ(test::waitForTarget(onTarget, afterRestart, "1", 60s), "1");  // the follow goes on
    follow.signal(SIGINT);
    EXPECT_EQ(follow.wait().status, 130);
  }
  const CliOutcome cut = runCli(with({"--cutover"}), password);
  EXPECT_EQ(cut.status, 0) << cut.err;
  expectEqualRows([&](const std::string& sql) { return target.scalar(sql); });
  EXPECT_EQ(db_->pgScalar("SELECT count(*) FROM pg_replication_slots WHERE slot_name = '" + slot + "'"), "0");
}

// Stopped during its copy, the follow starts over when run again: the slot made for the unfinished
// copy goes, the tables are copied again, and the cut-over finds them equal.
TEST_F(Follow, StoppedDuringTheCopyStartsOver) {
  db_->pgExec("CREATE TABLE big (id int PRIMARY KEY, payload text);"
              "INSERT INTO big SELECT g, repeat(md5(g::text), 4) FROM generate_series(1, 1500000) g;");
  {
    CliProcess follow(args({"--follow", "--tables", "big,parent"}));
    ASSERT_TRUE(follow.waitForError("start big", 60s)) << follow.wait().err;
    ASSERT_TRUE(waitUntil([&] {  // rows on their way into the destination
      return db_->myScalar("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB = DATABASE() AND "
                           "INFO LIKE 'LOAD DATA%'") != "0";
    }));
    follow.signal(SIGINT);
    const CliOutcome stopped = follow.wait();
    EXPECT_EQ(stopped.status, 130) << stopped.err;
    EXPECT_NE(stopped.err.find("the copy did not finish"), std::string::npos) << stopped.err;
  }
  db_->pgExec("INSERT INTO parent (name) VALUES ('between')");
  CliProcess again(args({"--follow", "--tables", "big,parent"}));
  ASSERT_TRUE(again.waitForError("following the changes since", 180s)) << again.wait().err;
  again.signal(SIGINT);
  const CliOutcome resumed = again.wait();
  EXPECT_NE(resumed.err.find("did not finish: its slot is dropped and the copy starts over"), std::string::npos)
      << resumed.err;
  const CliOutcome cut = runCli(args({"--cutover"}));
  EXPECT_EQ(cut.status, 0) << cut.err;
  EXPECT_EQ(db_->myScalar("SELECT COUNT(*) FROM big"), "1500000");
  EXPECT_EQ(db_->myScalar("SELECT COUNT(*) FROM parent WHERE name = 'between'"), "1");
  EXPECT_EQ(slotsLeft(), "0");
}

// A column added on the source arrives; one dropped stops the follow, naming the table and column,
// with the slot kept.
TEST_F(Follow, AddedColumnArrivesDroppedColumnStops) {
  CliProcess follow(args({"--follow", "--tables", "child", "--constraints", "none"}));
  ASSERT_TRUE(follow.waitForError("following the changes since", 120s)) << follow.wait().err;
  db_->pgExec("ALTER TABLE child ADD COLUMN note varchar(20); INSERT INTO child (parent_id, qty, note) VALUES (1, 1, 'new')");
  EXPECT_TRUE(waitForTarget("SELECT note FROM child WHERE note = 'new'", "new"));
  db_->pgExec("ALTER TABLE child DROP COLUMN qty; INSERT INTO child (parent_id, note) VALUES (2, 'after')");
  ASSERT_TRUE(follow.waitForEnd(30s));
  const CliOutcome stopped = follow.wait();
  EXPECT_EQ(stopped.status, 1);
  EXPECT_NE(stopped.err.find("no longer has the column \"qty\""), std::string::npos) << stopped.err;
  EXPECT_EQ(db_->myScalar("SELECT COUNT(*) FROM child WHERE note = 'after'"), "0");
  EXPECT_EQ(slotsLeft(), "1");
}

// A value the destination cannot hold stops the follow with the table, the column, the LSN and the
// row's key; nothing of its transaction is applied.
TEST_F(Follow, RefusedValueStopsWithItsPlace) {
  db_->pgExec("CREATE TABLE m (id int PRIMARY KEY, v float8)");
  CliProcess follow(args({"--follow", "--tables", "m"}));
  ASSERT_TRUE(follow.waitForError("following the changes since", 120s)) << follow.wait().err;
  db_->pgExec("INSERT INTO m VALUES (1, 1.5)");
  ASSERT_TRUE(waitForTarget("SELECT COUNT(*) FROM m", "1"));
  db_->pgExec("BEGIN; INSERT INTO m VALUES (2, 2.5); INSERT INTO m VALUES (17, 'NaN'); COMMIT");
  ASSERT_TRUE(follow.waitForEnd(30s));
  const CliOutcome stopped = follow.wait();
  EXPECT_EQ(stopped.status, 1);
  for (const char* part : {"table `m`", "LSN ", "id = 17", "column `v`", "NaN"})
    EXPECT_NE(stopped.err.find(part), std::string::npos) << part << "\n" << stopped.err;
  EXPECT_EQ(db_->myScalar("SELECT COUNT(*) FROM m"), "1");
}

// Under django a change takes the copy's forms: a uuid key found as hex, an interval as microseconds,
// and a keyless row found by its bytes where the case-insensitive collation would find two. The
// cut-over's verification finds the tables equal.
TEST_F(Follow, DjangoChangesTakeTheCopysForms) {
  db_->pgExec("CREATE TABLE u (id uuid PRIMARY KEY, spent interval, email text); "
              "INSERT INTO u VALUES ('a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11', '1 day', 'Ann@x.org'); "
              "CREATE TABLE k (e text); ALTER TABLE k REPLICA IDENTITY FULL; INSERT INTO k VALUES ('a'), ('A')");
  CliProcess follow(args({"--follow", "--conventions", "django", "--tables", "u,k"}));
  ASSERT_TRUE(follow.waitForError("following the changes since", 120s)) << follow.wait().err;
  db_->pgExec("UPDATE u SET spent = '-01:00:00' WHERE id = 'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'; "
              "INSERT INTO u VALUES ('00000000-0000-0000-0000-00000000000B', '2 days 00:00:00.5', 'b'); "
              "UPDATE k SET e = 'b' WHERE e = 'A'");
  EXPECT_TRUE(waitForTarget("SELECT spent FROM u WHERE id = '0000000000000000000000000000000b'", "172800500000"));
  EXPECT_TRUE(waitForTarget("SELECT spent FROM u WHERE id = 'a0eebc999c0b4ef8bb6d6bb9bd380a11'", "-3600000000"));
  EXPECT_TRUE(waitForTarget("SELECT GROUP_CONCAT(CAST(e AS BINARY) ORDER BY CAST(e AS BINARY)) FROM k", "a,b"));
  follow.signal(SIGINT);
  EXPECT_EQ(follow.wait().status, 130);
  const CliOutcome cut = runCli(args({"--cutover", "--conventions", "django"}));
  EXPECT_EQ(cut.status, 0) << cut.out << cut.err;
}

// The destination restarted under a running follow: it reconnects, resumes at the stored position,
// and the cut-over finds every change there once.
TEST_F(Follow, DestinationRestartedIsReconnected) {
  PrivateMariaDb target(false);
  const TargetScalar onTarget = [&](const std::string& sql) { return target.scalar(sql); };
  const std::string slot = "quillbridge_" + db_->name() + "_private";
  const std::vector<std::string> run = {"--from", sourceUri(db_->pgBoxes()), "--to", targetUri(target.boxes()),
                                        "--slot", slot};
  const auto with = [&](std::vector<std::string> more) {
    more.insert(more.begin(), run.begin(), run.end());
    return more;
  };
  const std::map<std::string, std::optional<std::string>> password = {{"MYSQL_PWD", target.boxes().password}};
  Writer writer(db_->pgBoxes(), writeRound);
  CliProcess follow(with({"--follow"}), password);
  ASSERT_TRUE(follow.waitForError("following the changes since", 120s)) << follow.wait().err;
  ASSERT_EQ(test::waitForTarget(onTarget, streamedParent(writer), "1"), "1");
  target.kill();
  ASSERT_TRUE(follow.waitForError("lost the destination", 60s)) << follow.wait().err;
  target.restart();
  ASSERT_TRUE(follow.waitForError("again after", 60s)) << follow.wait().err;
  ASSERT_TRUE(writer.waitForMoreRounds(50));  // after the reconnection
  writer.stop();
  const std::string last = "SELECT COUNT(*) FROM parent WHERE name = 'w" + std::to_string(writer.rounds()) + "'";
  EXPECT_EQ(test::waitForTarget(onTarget, last, "1", 60s), "1");
  follow.signal(SIGINT);
  const CliOutcome stopped = follow.wait();
  EXPECT_EQ(stopped.status, 130) << stopped.err;
  EXPECT_NE(stopped.err.find("lost the destination (127.0.0.1:" + target.boxes().port + ")"), std::string::npos)
      << stopped.err;
  const CliOutcome cut = runCli(with({"--cutover"}), password);
  EXPECT_EQ(cut.status, 0) << cut.err;
  expectEqualRows([&](const std::string& sql) { return target.scalar(sql); });
}

// The source restarted under a running follow: the rows committed just before it stopped and
// those after it started again arrive once each (a keyless table would show a row applied
// twice). A source that stays down ends the follow once --retry-for has passed, naming it.
TEST_F(Follow, SourceRestartedIsReconnectedUntilItStaysDown) {
  PrivatePostgres source;
  source.exec("CREATE TABLE tally (n int, at text); ALTER TABLE tally REPLICA IDENTITY FULL; "
              "INSERT INTO tally SELECT g, 'copy' FROM generate_series(1, 100) g");
  const std::map<std::string, std::optional<std::string>> password = {{"PGPASSWORD", source.boxes().password}};
  CliProcess follow({"--from", sourceUri(source.boxes()), "--to", targetUri(db_->myBoxes()), "--follow",
                     "--retry-for", "20s"},
                    password);
  ASSERT_TRUE(follow.waitForError("following the changes since", 120s)) << follow.wait().err;
  source.exec("INSERT INTO tally SELECT g, 'before' FROM generate_series(101, 200) g");
  source.stop();
  ASSERT_TRUE(follow.waitForError("lost the source", 60s)) << follow.wait().err;
  source.restart();
  source.exec("INSERT INTO tally SELECT g, 'after' FROM generate_series(201, 300) g; UPDATE tally SET at = 'moved' "
              "WHERE n = 1");
  EXPECT_TRUE(waitForTarget("SELECT COUNT(*) FROM tally", "300", 60s)) << db_->myScalar("SELECT COUNT(*) FROM tally");
  EXPECT_TRUE(waitForTarget("SELECT at FROM tally WHERE n = 1", "moved"));
  EXPECT_EQ(db_->myScalar("SELECT COUNT(DISTINCT n) FROM tally"), "300");

  source.stop();
  ASSERT_TRUE(follow.waitForEnd(90s));
  const CliOutcome lost = follow.wait();
  EXPECT_EQ(lost.status, 1) << lost.err;
  const std::string named = "the source (127.0.0.1:" + source.boxes().port + ") was lost and did not come back in 20 s";
  EXPECT_NE(lost.err.find(named), std::string::npos) << lost.err;
  EXPECT_NE(lost.err.find("attempt 1 to reach the source"), std::string::npos) << lost.err;
}

// A connection cut while both servers run (the walsender terminated, the destination's sessions
// killed) is reconnected; each row written around the cut arrives once (the keyless table would
// hold a row applied twice twice).
TEST_F(Follow, CutConnectionsAreReconnected) {
  CliProcess follow(args({"--follow", "--tables", "nokey"}));
  ASSERT_TRUE(follow.waitForError("following the changes since", 120s)) << follow.wait().err;
  const struct {
    const char* name;
    std::function<void()> cut;
  } cuts[] = {
      {"walsender", [&] { db_->pgExec("SELECT pg_terminate_backend(active_pid) FROM pg_replication_slots WHERE "
                                      "slot_name = '" + slot() + "'"); }},
      {"destination", [&] {
         // Every session on the database but the test's own.
         const std::string mine = db_->myScalar("SELECT CONNECTION_ID()");
         MyResult ids = db_->my().query("SELECT ID FROM information_schema.PROCESSLIST WHERE DB = DATABASE() AND "
                                        "ID <> " + mine);
         std::vector<std::string> sessions;
         for (std::vector<std::optional<std::string>> row; ids.next(row);) sessions.push_back(*row[0]);
         ASSERT_FALSE(sessions.empty());
         for (const std::string& id : sessions) db_->myExec("KILL CONNECTION " + id);
       }},
  };
  int written = 500;
  for (const auto& c : cuts) {
    SCOPED_TRACE(c.name);
    db_->pgExec("INSERT INTO nokey VALUES (" + std::to_string(++written) + ", 'before')");
    ASSERT_TRUE(waitForTarget("SELECT COUNT(*) FROM nokey", std::to_string(written)));
    c.cut();
    db_->pgExec("INSERT INTO nokey VALUES (" + std::to_string(++written) + ", 'after')");
    EXPECT_TRUE(waitForTarget("SELECT COUNT(*) FROM nokey", std::to_string(written)));
  }
  // Changes arrive in commit order: a row applied twice would be there before a last one.
  db_->pgExec("INSERT INTO nokey VALUES (" + std::to_string(++written) + ", 'last')");
  ASSERT_TRUE(waitForTarget("SELECT COUNT(*) FROM nokey WHERE b = 'last'", "1"));
  EXPECT_EQ(db_->myScalar("SELECT COUNT(*) FROM nokey"), std::to_string(written));
  follow.signal(SIGINT);
  const CliOutcome stopped = follow.wait();
  EXPECT_EQ(stopped.status, 130) << stopped.err;
  for (const char* lost : {"lost the source", "lost the destination"})
    EXPECT_NE(stopped.err.find(lost), std::string::npos) << lost << "\n" << stopped.err;
}

// A publication named with --publication must carry every change of the followed tables; what it
// lacks is refused before anything is made.
TEST_F(Follow, PublicationThatMissesChangesIsRefused) {
  db_->pgExec("CREATE TABLE part (id int PRIMARY KEY, v text) PARTITION BY RANGE (id); "
              "CREATE TABLE part_low PARTITION OF part FOR VALUES FROM (0) TO (1000);"
              "CREATE PUBLICATION only_inserts FOR TABLE parent WITH (publish = 'insert');"
              "CREATE PUBLICATION other_table FOR TABLE child;"
              "CREATE PUBLICATION filtered FOR TABLE parent WHERE (id > 10);"
              "CREATE PUBLICATION some_columns FOR TABLE parent (id, name);"
              "CREATE PUBLICATION leaves FOR TABLE part;");
  const struct {
    const char* publication;
    const char* table;
    const char* part;
  } cases[] = {
      {"nowhere", "parent", "there is no publication \"nowhere\""},
      {"only_inserts", "parent", "does not publish update, delete, truncate"},
      {"other_table", "parent", "\"public\".\"parent\": the publication \"other_table\" leaves this table out"},
      {"filtered", "parent", "sends only the rows where (id > 10) (a row filter)"},
      {"some_columns", "parent", "sends only the columns id, name (a column list)"},
      {"leaves", "part", "sends the changes of this table's partitions under their own names"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.publication);
    const CliOutcome refused = runCli(args({"--follow", "--publication", c.publication, "--tables", c.table}));
    EXPECT_EQ(refused.status, 2) << refused.err;
    EXPECT_NE(refused.err.find(c.part), std::string::npos) << refused.err;
    EXPECT_EQ(slotsLeft(), "0");
    EXPECT_EQ(db_->myScalar("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() AND "
                            "TABLE_NAME IN ('quillbridge_follow_state', '" + std::string(c.table) + "')"),
              "0");
  }
}

// --check --follow names what the publication lacks, each under its table; what it carries whole
// (a partitioned table published through its root) needs nothing.
TEST_F(Follow, CheckNamesWhatThePublicationLacks) {
  db_->pgExec("CREATE TABLE part (id int PRIMARY KEY, v text) PARTITION BY RANGE (id); "
              "CREATE TABLE part_low PARTITION OF part FOR VALUES FROM (0) TO (1000);"
              "CREATE PUBLICATION mixed FOR TABLE parent WHERE (flag), child (id, parent_id), part "
              "WITH (publish = 'insert, update', publish_via_partition_root = true)");
  const CliOutcome check = runCli(args({"--check", "--follow", "--publication", "mixed"}));
  EXPECT_EQ(check.status, 1);
  // A table's lines: its heading, then the indented findings.
  const auto under = [&](const std::string& table, const std::string& part) {
    size_t at = check.out.find(table + ":\n");
    ASSERT_NE(at, std::string::npos) << table << "\n" << check.out;
    size_t end = check.out.find('\n', at);
    while (end + 1 < check.out.size() && check.out[end + 1] == ' ') end = check.out.find('\n', end + 1);
    EXPECT_NE(check.out.substr(at, end - at).find(part), std::string::npos) << table << ": " << part << "\n" << check.out;
  };
  under("(source server)", "does not publish delete, truncate");
  under("parent", "sends only the rows where flag");
  under("child", "sends only the columns id, parent_id");
  under("nokey", "the publication \"mixed\" leaves this table out");
  EXPECT_NE(check.out.find("part: would convert unchanged"), std::string::npos) << check.out;

  const CliOutcome missing = runCli(args({"--check", "--follow", "--publication", "absent"}));
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.out.find("there is no publication \"absent\""), std::string::npos) << missing.out;
}

// A named publication that carries everything is followed, and kept by the cut-over; a rerun that
// names another one is refused with both names.
TEST_F(Follow, NamedPublicationIsKeptAndAnotherOnRerunIsRefused) {
  db_->pgExec("CREATE PUBLICATION mine FOR TABLE parent, child, nokey; CREATE PUBLICATION yours FOR TABLE parent");
  {
    CliProcess follow(args({"--follow", "--publication", "mine"}));
    ASSERT_TRUE(follow.waitForError("following the changes since", 120s)) << follow.wait().err;
    db_->pgExec("INSERT INTO parent (name) VALUES ('streamed')");
    EXPECT_TRUE(waitForTarget("SELECT COUNT(*) FROM parent WHERE name = 'streamed'", "1"));
    follow.signal(SIGINT);
    EXPECT_EQ(follow.wait().status, 130);
  }
  for (const char* option : {"--follow", "--cutover"}) {
    const CliOutcome refused = runCli(args({option, "--publication", "yours"}));
    EXPECT_EQ(refused.status, 2) << option;
    EXPECT_NE(refused.err.find("--publication yours: the follow with the slot " + slot() +
                               " was started with --publication mine"),
              std::string::npos)
        << refused.err;
  }
  const CliOutcome cut = runCli(args({"--cutover"}));
  EXPECT_EQ(cut.status, 0) << cut.err;
  expectEqualRows();
  EXPECT_EQ(db_->pgScalar("SELECT count(*) FROM pg_publication WHERE pubname = 'mine'"), "1");
}

TEST_F(Follow, CheckNamesTablesTheStreamCannotKey) {
  db_->pgExec("CREATE TABLE loose (a int, b text)");
  const CliOutcome check = runCli(args({"--check", "--follow"}));
  EXPECT_EQ(check.status, 1);
  const size_t at = check.out.find("loose:");
  ASSERT_NE(at, std::string::npos) << check.out;
  EXPECT_NE(check.out.find("ALTER TABLE \"public\".\"loose\" REPLICA IDENTITY FULL", at), std::string::npos) << check.out;
  // The keyed tables and the one with REPLICA IDENTITY FULL need nothing for the stream.
  const std::string fix = "REPLICA IDENTITY FULL; (or add a primary key)";
  EXPECT_EQ(check.out.find(fix), check.out.rfind(fix)) << check.out;
  EXPECT_NE(check.out.find("(source server): ready to follow"), std::string::npos) << check.out;
}

// The durability the follow's resume relies on is checked with the source's side.
TEST_F(Follow, CheckWarnsOfADestinationThatDoesNotFlushEachCommit) {
  CliOutcome check, durable;
  {
    const ServerGlobal flush(*db_, "innodb_flush_log_at_trx_commit", "2");
    check = runCli(args({"--check", "--follow", "--tables", "parent"}));
  }
  {
    const ServerGlobal flush(*db_, "innodb_flush_log_at_trx_commit", "1");
    durable = runCli(args({"--check", "--follow", "--tables", "parent"}));
  }
  EXPECT_NE(check.out.find("(destination server):\n"), std::string::npos) << check.out;
  EXPECT_NE(check.out.find("innodb_flush_log_at_trx_commit is 2"), std::string::npos) << check.out;
  EXPECT_EQ(durable.out.find("(destination server)"), std::string::npos) << durable.out;
}

// A destination that lost commits it had acknowledged (here: its position moved back and the rows
// since removed, as a restore would leave it) is behind the slot: the follow refuses, naming both
// positions, rather than go on without them. --abandon then gives the move up.
TEST_F(Follow, DestinationBehindTheSlotIsRefusedThenAbandoned) {
  {
    CliProcess follow(args({"--follow", "--tables", "parent"}));
    ASSERT_TRUE(follow.waitForError("following the changes since", 120s)) << follow.wait().err;
    const std::string copied = db_->myScalar("SELECT applied_lsn FROM quillbridge_follow_state");
    db_->pgExec("INSERT INTO parent (id, name) SELECT g, 'lost' FROM generate_series(90001, 90005) g");
    ASSERT_TRUE(waitForTarget("SELECT COUNT(*) FROM parent WHERE name = 'lost'", "5"));
    for (int i = 0; i < 100 && db_->pgScalar("SELECT (confirmed_flush_lsn - '0/0')::bigint > " + copied +
                                             " FROM pg_replication_slots WHERE slot_name = '" + slot() + "'") != "t";
         ++i)
      std::this_thread::sleep_for(100ms);
    follow.signal(SIGINT);
    ASSERT_EQ(follow.wait().status, 130);
    db_->myExec("UPDATE quillbridge_follow_state SET applied_lsn = " + copied);
    db_->myExec("DELETE FROM parent WHERE name = 'lost'");
  }
  const CliOutcome refused = runCli(args({"--follow", "--tables", "parent"}));
  EXPECT_EQ(refused.status, 1) << refused.err;
  for (const char* part : {"behind", "lost changes it had committed", "--abandon"})
    EXPECT_NE(refused.err.find(part), std::string::npos) << part << "\n" << refused.err;
  EXPECT_EQ(db_->myScalar("SELECT COUNT(*) FROM parent WHERE name = 'lost'"), "0");
  EXPECT_EQ(slotsLeft(), "1");

  const CliOutcome abandoned = runCli(args({"--abandon"}));
  EXPECT_EQ(abandoned.status, 0) << abandoned.err;
  EXPECT_NE(abandoned.err.find("the slot " + slot()), std::string::npos) << abandoned.err;
  EXPECT_EQ(slotsLeft(), "0");
  EXPECT_EQ(db_->pgScalar("SELECT count(*) FROM pg_publication WHERE pubname = '" + slot() + "'"), "0");
  EXPECT_EQ(db_->myScalar("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() "
                          "AND TABLE_NAME = 'quillbridge_follow_state'"),
            "0");
  EXPECT_EQ(db_->myScalar("SELECT COUNT(*) FROM parent"), "2000");  // the copy stays
  const CliOutcome again = runCli(args({"--abandon"}));
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.err.find("nothing to abandon"), std::string::npos) << again.err;
}

// Only other tables' changes arrive: the slot is told they are done with (it keeps no WAL for
// them), and the destination's position moves with it, so that a rerun is not taken for a
// destination that lost commits.
TEST_F(Follow, OtherTablesChangesMoveThePositionAndTheRerunGoesOn) {
  {
    CliProcess follow(args({"--follow", "--tables", "parent"}));
    ASSERT_TRUE(follow.waitForError("following the changes since", 120s)) << follow.wait().err;
    const std::string copied = db_->myScalar("SELECT applied_lsn FROM quillbridge_follow_state");
    const auto moved = [&] {
      return db_->pgScalar("SELECT (confirmed_flush_lsn - '0/0')::bigint > " + copied +
                           " FROM pg_replication_slots WHERE slot_name = '" + slot() + "'") == "t";
    };
    for (int i = 0; i < 300 && !moved(); ++i) {
      db_->pgExec("UPDATE child SET qty = qty + 1 WHERE id = " + std::to_string(1 + i));
      std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(moved());
    follow.signal(SIGINT);
    ASSERT_EQ(follow.wait().status, 130);
    EXPECT_EQ(db_->pgScalar("SELECT (confirmed_flush_lsn - '0/0')::bigint <= " +
                            db_->myScalar("SELECT applied_lsn FROM quillbridge_follow_state") +
                            " FROM pg_replication_slots WHERE slot_name = '" + slot() + "'"),
              "t");
  }
  db_->pgExec("INSERT INTO parent (id, name) VALUES (90001, 'after')");
  CliProcess again(args({"--follow", "--tables", "parent"}));
  EXPECT_TRUE(waitForTarget("SELECT name FROM parent WHERE id = 90001", "after", 60s));
  again.signal(SIGINT);
  EXPECT_EQ(again.wait().status, 130);
}

}  // namespace
}  // namespace qb::test
