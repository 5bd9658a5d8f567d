#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cctype>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "db/connection_string.h"
#include "support/cli_process.h"
#include "support/scratch_cli.h"
#include "support/servers.h"
#include "support/waiting.h"
#include "support/writer.h"

namespace qb::test {
namespace {

using namespace std::chrono_literals;

// The cut-over's fence on the source: writes refused from the moment it goes up, never lost before
// it, lifted by --unfence and by a cut-over that fails.
class CutoverFence : public ::testing::Test {
 protected:
  void SetUp() override {
    QB_REQUIRE_SERVERS();
    db_ = std::make_unique<ScratchDatabases>();
    db_->pgExec(
        "CREATE TABLE item (id serial PRIMARY KEY, name text NOT NULL, at timestamptz, price numeric(10,2));"
        "CREATE TABLE pair (a int, b text, v int, PRIMARY KEY (a, b));"
        "CREATE TABLE loose (a int, b text); ALTER TABLE loose REPLICA IDENTITY FULL;"
        "INSERT INTO item (name, at, price) SELECT 'i' || g, '2024-03-01 10:00:00+02'::timestamptz + g * interval '1 s', "
        "  g / 8.0 FROM generate_series(1, 200000) g;"
        "INSERT INTO pair SELECT g, 'k''' || g, g FROM generate_series(1, 500) g;"
        "INSERT INTO loose SELECT g, 'l' || g FROM generate_series(1, 100) g;");
  }

  void TearDown() override {
    if (db_) dropLeftSlots(*db_);
  }

  std::vector<std::string> args(const std::vector<std::string>& more) const { return cliArgs(*db_, more); }

  // The copy and the slot, then the follow stopped: the cut-over takes over from there.
  void copyAndStop() {
    CliProcess follow(args({"--follow"}));
    ASSERT_TRUE(follow.waitForError("following the changes since", 120s)) << follow.wait().err;
    follow.signal(SIGINT);
    ASSERT_EQ(follow.wait().status, 130);
  }

  std::string fenceTriggers() {
    return db_->pgScalar("SELECT count(*) FROM pg_trigger WHERE tgname LIKE 'quillbridge\\_fence\\_%'");
  }
  std::string fenceFunctions() { return db_->pgScalar("SELECT count(*) FROM pg_proc WHERE proname = 'quillbridge_fence'"); }

  std::unique_ptr<ScratchDatabases> db_;
};

// Writes one row a transaction to every followed table, through the refusals: what committed, the
// refusals, and any write that committed after the first.
struct FencedWrites {
  bool round(PgConnection& conn, int i) {
    const std::string n = std::to_string(i);
    conn.exec("BEGIN; INSERT INTO item (name, at, price) VALUES ('w" + n + "', now(), " + n +
              " / 4.0); UPDATE pair SET v = v + 1 WHERE a = " + std::to_string(1 + i % 500) +
              "; UPDATE item SET name = name || '+' WHERE id = " + std::to_string(1 + i % 2000) +
              "; DELETE FROM loose WHERE a = " + std::to_string(i % 100) + "; COMMIT");
    if (refused > 0) ++committedAfterRefusal;
    return true;
  }
  // A read-only refusal lets the writer go on; any other error ends it.
  bool goOn(const DbError& e) {
    if (e.sqlstate() != "25006") return false;
    if (refused++ == 0) refusal = e.description();
    return true;
  }

  std::atomic<int> refused{0};
  std::atomic<int> committedAfterRefusal{0};
  std::string refusal;  // the first one, read once the writer has stopped
};

TEST_F(CutoverFence, WriterAcrossTheCutoverLosesNothingAndIsRefusedUntilUnfenced) {
  copyAndStop();
  FencedWrites writes;
  Writer writer(
      db_->pgBoxes(), [&](PgConnection& conn, int i) { return writes.round(conn, i); },
      [&](const DbError& e) { return writes.goOn(e); });
  ASSERT_TRUE(writer.waitForMoreRounds(50));
  const std::string report = "/tmp/qb-fence-report-" + std::to_string(::getpid()) + ".json";
  const CliOutcome cut = runCli(args({"--cutover", "--report", report}));
  const int refusedAtExit = writes.refused;
  // Writes go on being refused after the exit.
  EXPECT_TRUE(waitUntil([&] { return writes.refused >= refusedAtExit + 20; }));
  writer.stop();
  ASSERT_EQ(cut.status, 0) << cut.err;
  EXPECT_NE(cut.err.find("refused on the source from now on"), std::string::npos) << cut.err;
  EXPECT_NE(cut.err.find("--unfence --slot"), std::string::npos) << cut.err;

  // Refused with our message, and nothing committed after the first refusal.
  ASSERT_NE(writes.refusal, "") << "no write was refused";
  EXPECT_NE(writes.refusal.find("writes to public.item are refused: the live move with the slot"), std::string::npos)
      << writes.refusal;
  EXPECT_EQ(writes.committedAfterRefusal, 0);
  // Every write that committed is on the destination.
  ASSERT_GT(writer.rounds(), 10);
  EXPECT_EQ(db_->myScalar("SELECT COUNT(*) FROM item WHERE name LIKE 'w%'"), std::to_string(writer.rounds()));
  const char* digests[][2] = {
      {"SELECT md5(string_agg(id || ':' || name || ':' || price, ',' ORDER BY id)) FROM item",
       "SELECT MD5(GROUP_CONCAT(CONCAT(id, ':', name, ':', price) ORDER BY id SEPARATOR ',')) FROM item"},
      {"SELECT md5(string_agg(a || ':' || b || ':' || v, ',' ORDER BY a, b)) FROM pair",
       "SELECT MD5(GROUP_CONCAT(CONCAT(a, ':', b, ':', v) ORDER BY a, b SEPARATOR ',')) FROM pair"},
      {"SELECT md5(string_agg(a || ':' || b, ',' ORDER BY a)) FROM loose",
       "SELECT MD5(GROUP_CONCAT(CONCAT(a, ':', b) ORDER BY a SEPARATOR ',')) FROM loose"},
  };
  for (const auto& d : digests)
    EXPECT_EQ(db_->pgScalar(d[0]), db_->myScalar(std::string("SET STATEMENT group_concat_max_len = 1073741824 FOR ") + d[1]))
        << d[0];

  const nlohmann::json r = nlohmann::json::parse(readFile(report));
  ::unlink(report.c_str());
  EXPECT_GT(r.at("follow").at("cutover").at("downtime_seconds").get<double>(), 0) << r.dump();

  // The fence stays until lifted; then the source takes writes again, and nothing of ours is left.
  EXPECT_EQ(fenceTriggers(), "6");
  // Given the slot, going back needs no destination.
  std::string slot = "quillbridge_";
  for (char c : db_->name()) slot += std::isalnum(static_cast<unsigned char>(c)) ? std::tolower(c) : '_';
  const CliOutcome lifted =
      runCli({"--from", sourceUri(db_->pgBoxes()), "--to", "mysql://nobody@127.0.0.1:1/gone", "--unfence", "--slot", slot});
  EXPECT_EQ(lifted.status, 0) << lifted.err;
  EXPECT_NE(lifted.err.find("public.item, public.loose, public.pair take writes again"), std::string::npos) << lifted.err;
  db_->pgExec("INSERT INTO item (name) VALUES ('after'); TRUNCATE loose");
  EXPECT_EQ(fenceTriggers(), "0");
  EXPECT_EQ(fenceFunctions(), "0");
  const CliOutcome again = runCli(args({"--unfence"}));
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.err.find("nothing to lift"), std::string::npos) << again.err;
}

// A partitioned table's fence holds for each of its partitions, TRUNCATE of one included, and is
// lifted with its table's.
TEST_F(CutoverFence, PartitionsAreFencedWithTheirTable) {
  db_->pgExec("CREATE TABLE part (id int PRIMARY KEY, v text) PARTITION BY RANGE (id); "
              "CREATE TABLE part_low PARTITION OF part FOR VALUES FROM (0) TO (100) PARTITION BY RANGE (id); "
              "CREATE TABLE part_lowest PARTITION OF part_low FOR VALUES FROM (0) TO (50); "
              "CREATE TABLE part_low_rest PARTITION OF part_low FOR VALUES FROM (50) TO (100); "
              "CREATE TABLE part_high PARTITION OF part FOR VALUES FROM (100) TO (1000); "
              "INSERT INTO part SELECT g, 'p' || g FROM generate_series(1, 300) g");
  copyAndStop();
  const CliOutcome cut = runCli(args({"--cutover"}));
  ASSERT_EQ(cut.status, 0) << cut.err;
  for (const char* write : {"TRUNCATE part_lowest", "TRUNCATE part_low", "TRUNCATE part_high", "TRUNCATE part",
                            "DELETE FROM part_high WHERE id = 200", "INSERT INTO part_lowest VALUES (0, 'x')"}) {
    try {
      db_->pgExec(write);
      ADD_FAILURE() << write << " went through the fence";
    } catch (const DbError& e) {
      EXPECT_NE(e.description().find("are refused: the live move with the slot"), std::string::npos)
          << write << ": " << e.description();
    }
  }
  EXPECT_EQ(db_->pgScalar("SELECT count(*) FROM part"), "300");
  const CliOutcome lifted = runCli(args({"--unfence"}));
  EXPECT_EQ(lifted.status, 0) << lifted.err;
  EXPECT_NE(lifted.err.find("public.item, public.loose, public.pair, public.part take writes again"), std::string::npos)
      << lifted.err;
  EXPECT_EQ(fenceTriggers(), "0");
  db_->pgExec("TRUNCATE part_lowest; TRUNCATE part");
}

// A cut-over that finds a table different lifts its fence, says so, and keeps the slot.
TEST_F(CutoverFence, FailedCutoverLiftsTheFence) {
  copyAndStop();
  db_->myExec("UPDATE pair SET v = -1 WHERE a = 3");
  const CliOutcome cut = runCli(args({"--cutover"}));
  EXPECT_EQ(cut.status, 1) << cut.err;
  EXPECT_NE(cut.err.find("The fence is lifted: the source takes writes again"), std::string::npos) << cut.err;
  EXPECT_EQ(fenceTriggers(), "0");
  db_->pgExec("INSERT INTO item (name) VALUES ('after'); DELETE FROM pair WHERE a = 3");
  EXPECT_EQ(db_->pgScalar("SELECT count(*) FROM pg_replication_slots WHERE database = current_database()"), "1");
}

// Ctrl-C once the fence is up lifts it: the cut-over stops (exit 130) with the slot kept. A table
// found different at the first verification is verified whole under the fence, which gives the
// moment to stop.
TEST_F(CutoverFence, StoppedCutoverLiftsTheFence) {
  copyAndStop();
  db_->myExec("UPDATE item SET name = 'spoiled' WHERE id = 5");
  CliProcess cut(args({"--cutover"}));
  ASSERT_TRUE(cut.waitForError("refused on the source from now on", 60s)) << cut.wait().err;
  cut.signal(SIGINT);
  const CliOutcome stopped = cut.wait();
  EXPECT_EQ(stopped.status, 130) << stopped.err;
  EXPECT_NE(stopped.err.find("stopped. The fence is lifted: the source takes writes again"), std::string::npos)
      << stopped.err;
  EXPECT_EQ(fenceTriggers(), "0");
  db_->pgExec("INSERT INTO item (name) VALUES ('after')");
  EXPECT_EQ(db_->pgScalar("SELECT count(*) FROM pg_replication_slots WHERE database = current_database()"), "1");
}

// A destination trigger spoils the rows the stream changes from the first verification on: that
// verification finds the tables equal, the comparison of the changed rows under the fence does not.
TEST_F(CutoverFence, RowChangedAfterTheFirstVerificationIsCompared) {
  copyAndStop();
  db_->myExec("CREATE TRIGGER spoil BEFORE UPDATE ON pair FOR EACH ROW SET NEW.v = NEW.v + 1000");
  CliProcess late(args({"--cutover"}));
  ASSERT_TRUE(late.waitForError("then verifying every table there", 60s)) << late.wait().err;
  db_->pgExec("UPDATE pair SET v = v + 1 WHERE a = 7");
  const CliOutcome spoiled = late.wait();
  EXPECT_EQ(spoiled.status, 1) << spoiled.err;
  EXPECT_NE(spoiled.err.find("The fence is lifted"), std::string::npos) << spoiled.err;
  EXPECT_NE(spoiled.err.find("differs"), std::string::npos) << spoiled.err;
  EXPECT_EQ(fenceTriggers(), "0");
}

// Rows changed after the first verification are found again by their keys, whatever the key's type:
// each table is compared by those keys, not whole, and found equal.
TEST_F(CutoverFence, ChangedRowsOfEachKeyTypeAreComparedByKey) {
  struct Keyed {
    const char* table;
    const char* create;
    const char* change;
  };
  const Keyed cases[] = {
      {"k_ts", "CREATE TABLE k_ts (k timestamptz PRIMARY KEY, v int); INSERT INTO k_ts SELECT "
               "'2024-03-01 10:00:00.25+02'::timestamptz + g * interval '1 h', g FROM generate_series(1, 50) g",
       "UPDATE k_ts SET v = -v WHERE v < 5; DELETE FROM k_ts WHERE v = 7; INSERT INTO k_ts VALUES ('1999-12-31 23:59:59+14', 0)"},
      {"k_uuid", "CREATE TABLE k_uuid (k uuid PRIMARY KEY, v int); INSERT INTO k_uuid SELECT md5(g::text)::uuid, g "
                 "FROM generate_series(1, 50) g",
       "UPDATE k_uuid SET v = -v WHERE v < 5; UPDATE k_uuid SET k = md5('new')::uuid WHERE v = 9"},
      {"k_num", "CREATE TABLE k_num (k numeric(12,4) PRIMARY KEY, v int); INSERT INTO k_num SELECT g / 3.0, g "
                "FROM generate_series(1, 50) g",
       "UPDATE k_num SET v = -v WHERE v < 5; INSERT INTO k_num VALUES (-0.0001, 1)"},
      {"k_text", "CREATE TABLE k_text (k text PRIMARY KEY, v int); INSERT INTO k_text SELECT 'it''s ' || g || ' é', g "
                 "FROM generate_series(1, 50) g",
       "UPDATE k_text SET v = -v WHERE v < 5; INSERT INTO k_text VALUES ('tab\there', 1), ('back\\slash', 2)"},
      {"k_pair", "CREATE TABLE k_pair (d date, c varchar(3), v int, PRIMARY KEY (d, c)); INSERT INTO k_pair SELECT "
                 "date '2024-01-01' + g, 'c' || (g % 10), g FROM generate_series(1, 50) g",
       "UPDATE k_pair SET v = -v WHERE v < 5; UPDATE k_pair SET c = 'zz' WHERE v = 9"},
      {"k_bytes", "CREATE TABLE k_bytes (k bytea PRIMARY KEY, v int); INSERT INTO k_bytes SELECT decode(md5(g::text), 'hex'), g "
                  "FROM generate_series(1, 50) g",
       "UPDATE k_bytes SET v = -v WHERE v < 5; INSERT INTO k_bytes VALUES ('\\x00', 1)"},
  };
  std::string tables = "item";
  for (const Keyed& c : cases) {
    db_->pgExec(c.create);
    tables += std::string(",") + c.table;
  }
  CliProcess follow(args({"--follow", "--tables", tables}));
  ASSERT_TRUE(follow.waitForError("following the changes since", 120s)) << follow.wait().err;
  follow.signal(SIGINT);
  ASSERT_EQ(follow.wait().status, 130);

  CliProcess cut(args({"--cutover", "-v"}));
  ASSERT_TRUE(cut.waitForError("then verifying every table there", 60s)) << cut.wait().err;
  for (const Keyed& c : cases) db_->pgExec(c.change);
  const CliOutcome done = cut.wait();
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_EQ(done.err.find("verified whole under the fence"), std::string::npos) << done.err;
  for (const Keyed& c : cases)
    EXPECT_EQ(db_->pgScalar(std::string("SELECT count(*) FROM ") + c.table),
              db_->myScalar(std::string("SELECT COUNT(*) FROM ") + c.table)) << c.table;
}

}  // namespace
}  // namespace qb::test
