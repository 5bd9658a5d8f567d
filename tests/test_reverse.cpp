#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "db/connection_string.h"
#include "follow/fallback.h"
#include "follow/reverse_state.h"
#include "support/cli_process.h"
#include "support/cli_report.h"
#include "support/private_mariadb.h"
#include "support/scratch_cli.h"
#include "support/servers.h"
#include "support/type_coverage.h"

namespace qb::test {
namespace {

using namespace std::chrono_literals;

// The way back through the command line: a live move cut over, then the application writing on
// the destination while --reverse applies its transactions to the source.
class Reverse : public ::testing::Test {
 protected:
  void SetUp() override {
    QB_REQUIRE_SERVERS();
    db_ = std::make_unique<ScratchDatabases>();
    db_->pgExec(
        "CREATE TABLE parent (id serial PRIMARY KEY, name text NOT NULL, amount numeric(12,2), flag boolean, "
        "  at timestamptz, price real, data bytea);"
        "CREATE TABLE nokey (a int, b text);"
        "ALTER TABLE nokey REPLICA IDENTITY FULL;"
        "INSERT INTO parent (name, amount, flag, at, price, data) SELECT 'p' || g, g * 1.25, g % 2 = 0, "
        "  '2024-03-01 10:00:00+02'::timestamptz + g * interval '1 minute', g / 7.0, decode(md5(g::text), 'hex') "
        "  FROM generate_series(1, 500) g;"
        "INSERT INTO nokey SELECT g, 'n' || g FROM generate_series(1, 100) g;");
    CliProcess follow(args({"--follow"}));
    ASSERT_TRUE(follow.waitForError("following", 120s)) << follow.wait().err;
    follow.signal(SIGINT);
    follow.wait();
    const CliOutcome cut = runCli(args({"--cutover"}));
    ASSERT_EQ(cut.status, 0) << cut.err;
    ASSERT_NE(cut.err.find("--reverse follows its changes back from there"), std::string::npos) << cut.err;
  }

  void TearDown() override {
    if (db_) dropLeftSlots(*db_);
  }

  std::vector<std::string> args(const std::vector<std::string>& more) const { return cliArgs(*db_, more); }

  // Both sides' rows as one digest a table, each read as the copy reads the source.
  void expectEqualRows() {
    const std::pair<const char*, const char*> tables[] = {
        {"SELECT md5(string_agg(id || ':' || name || ':' || coalesce(amount::text, '-') || ':' || "
         "coalesce(flag::int::text, '-') || ':' || coalesce(to_char(at AT TIME ZONE 'UTC', 'YYYY-MM-DD HH24:MI:SS.US'), '-') "
         "|| ':' || coalesce(encode(data, 'hex'), '-'), ',' ORDER BY id)) FROM parent",
         "SELECT MD5(GROUP_CONCAT(CONCAT(id, ':', name, ':', COALESCE(amount, '-'), ':', COALESCE(flag, '-'), ':', "
         "COALESCE(DATE_FORMAT(at, '%Y-%m-%d %H:%i:%s.%f'), '-'), ':', COALESCE(LOWER(HEX(data)), '-')) ORDER BY id "
         "SEPARATOR ','))FROM parent"},
        {"SELECT md5(string_agg(a || ':' || coalesce(b, '-'), ',' ORDER BY a, b)) FROM nokey",
         "SELECT MD5(GROUP_CONCAT(CONCAT(a, ':', COALESCE(b, '-')) ORDER BY a, b SEPARATOR ',')) FROM nokey"},
    };
    for (const auto& [pg, my] : tables) {
      SCOPED_TRACE(pg);
      EXPECT_EQ(db_->pgScalar(pg), db_->myScalar(std::string("SET STATEMENT group_concat_max_len = 1073741824 FOR ") + my));
    }
  }

  // Waits for the source to answer `sql` with `value`.
  bool waitForSource(const std::string& sql, const std::string& value, std::chrono::seconds limit = 60s) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
      if (db_->pgScalar(sql) == value) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  std::unique_ptr<ScratchDatabases> db_;
};

// The application on the destination: inserts, updates, a key change, deletes, the keyless table's
// changes (twins among them), rolled-back transactions and transactions over both tables.
class DestinationWriter {
 public:
  explicit DestinationWriter(const ConnectionBoxes& boxes, int rounds) : rounds_(rounds) {
    conn_.open(buildTargetString(boxes));
    thread_ = std::thread([this] { run(); });
  }
  ~DestinationWriter() { stop(); }
  void stop() {
    if (thread_.joinable()) thread_.join();
    EXPECT_EQ(error_, "") << "the writer failed";
  }

 private:
  void run() {
    try {
      for (int i = 1; i <= rounds_; ++i) {
        const std::string n = std::to_string(i);
        conn_.execute("INSERT INTO parent (name, amount, flag, at, price, data) VALUES ('w" + n +
                      "', -" + n + ".5, 1, UTC_TIMESTAMP(6), 0.1, x'00ff')");
        conn_.execute("UPDATE parent SET name = CONCAT(name, '+'), flag = NOT COALESCE(flag, 0), amount = NULL WHERE id = " +
                      std::to_string(1 + i % 400));
        conn_.execute("START TRANSACTION; UPDATE nokey SET b = CONCAT(b, 'x') WHERE a = " + std::to_string(1 + i % 100) +
                      "; UPDATE parent SET price = price + 1 WHERE id = " + std::to_string(1 + i % 300) + "; COMMIT");
        conn_.execute("START TRANSACTION; DELETE FROM nokey; ROLLBACK");
        if (i % 10 == 0) conn_.execute("DELETE FROM parent WHERE id = " + std::to_string(i / 10));
        if (i % 15 == 0) conn_.execute("UPDATE parent SET id = -id WHERE id = " + std::to_string(450 + i / 15));
        if (i % 25 == 0) conn_.execute("INSERT INTO nokey VALUES (7, 'twin'), (7, 'twin')");
        if (i % 30 == 0) conn_.execute("DELETE FROM nokey WHERE a = 7 LIMIT 1");
        std::this_thread::sleep_for(2ms);
      }
    } catch (const DbError& e) {
      error_ = e.description();
    }
  }

  MyConnection conn_;
  std::thread thread_;
  int rounds_;
  std::string error_;
};

// Writes on the destination while the way back runs, killed outright once and started again: every
// committed transaction reaches the source once, in order, and the application stays fenced there.
TEST_F(Reverse, WriterOnTheDestinationKilledAndResumedExactlyOnce) {
  {
    DestinationWriter writer(db_->myBoxes(), 300);
    {
      CliProcess reverse(args({"--reverse"}));
      ASSERT_TRUE(reverse.waitForError("Ctrl-C stops", 60s)) << reverse.wait().err;
      std::this_thread::sleep_for(1500ms);
      reverse.signal(SIGKILL);
      reverse.wait();
    }
    writer.stop();
  }
  db_->myExec("INSERT INTO parent (name) VALUES ('last')");
  CliProcess reverse(args({"--reverse"}));
  ASSERT_TRUE(waitForSource("SELECT count(*) FROM parent WHERE name = 'last'", "1")) << reverse.wait().err;
  reverse.signal(SIGINT);
  const CliOutcome stopped = reverse.wait();
  EXPECT_EQ(stopped.status, 0) << stopped.err;
  EXPECT_NE(stopped.err.find("run again to go on"), std::string::npos) << stopped.err;
  expectEqualRows();
  // The application's own session is still refused on the source.
  EXPECT_THROW(db_->pgExec("INSERT INTO parent (name) VALUES ('app')"), DbError);
  EXPECT_EQ(db_->pgScalar("SELECT phase FROM quillbridge_reverse_state"), "reversing");
}

// A schema change to a moved table on the destination stops the way back, naming it; what came
// before it is on the source, and nothing after it is.
TEST_F(Reverse, SchemaChangeStopsNamingTheStatement) {
  db_->myExec("INSERT INTO parent (name) VALUES ('before')");
  db_->myExec("ALTER TABLE parent ADD COLUMN extra int");
  db_->myExec("INSERT INTO parent (name, extra) VALUES ('after', 1)");
  // Another table's schema change is none of the way back's.
  db_->myExec("CREATE TABLE unrelated (id int)");
  const CliOutcome out = runCli(args({"--reverse"}));
  EXPECT_EQ(out.status, 1) << out.err;
  EXPECT_NE(out.err.find("ALTER TABLE parent ADD COLUMN extra int"), std::string::npos) << out.err;
  EXPECT_EQ(db_->pgScalar("SELECT count(*) FROM parent WHERE name IN ('before', 'after')"), "1");
  EXPECT_EQ(db_->pgScalar("SELECT count(*) FROM parent WHERE name = 'before'"), "1");
}

// A destination row the source no longer holds fails the whole source transaction it was grouped
// into, however many rows went ahead of it, naming it; once the source is mended the way back goes on
// from where it stood.
TEST_F(Reverse, ARowTheSourceLacksFailsItsGroup) {
  // Past the fence, as only the way back's own session goes.
  const std::string passFence =
      "SELECT set_config('quillbridge.pass_fence', (SELECT slot FROM quillbridge_reverse_state), false); ";
  db_->pgExec(passFence + "DELETE FROM parent WHERE id = 7");
  // One transaction of more rows than are sent ahead of their results.
  db_->myExec("INSERT INTO parent (name) SELECT CONCAT('bulk', seq) FROM seq_1_to_5000");
  db_->myExec("UPDATE parent SET name = 'changed' WHERE id = 7");
  db_->myExec("INSERT INTO parent (name) VALUES ('after')");
  const CliOutcome out = runCli(args({"--reverse"}));
  EXPECT_EQ(out.status, 1) << out.err;
  EXPECT_NE(out.err.find("has no row the destination's UPDATE of parent found: the source changed outside the way back"),
            std::string::npos)
      << out.err;
  EXPECT_EQ(db_->pgScalar("SELECT count(*) FROM parent WHERE name LIKE 'bulk%'"), "0");
  db_->pgExec(passFence + "INSERT INTO parent (id, name) VALUES (7, 'mended')");
  CliProcess reverse(args({"--reverse"}));
  ASSERT_TRUE(waitForSource("SELECT count(*) FROM parent WHERE name = 'after'", "1")) << reverse.wait().err;
  reverse.signal(SIGINT);
  EXPECT_EQ(reverse.wait().status, 0);
  EXPECT_EQ(db_->pgScalar("SELECT count(*) FROM parent WHERE name LIKE 'bulk%'"), "5000");
  expectEqualRows();
}

// --status after the cut-over says the way back too: its phase, where it met the destination's
// binary log, how far the source has applied it and how far behind the log's end that is.
TEST_F(Reverse, StatusSaysTheWayBack) {
  // Behind across two of the log's files.
  db_->myExec("INSERT INTO parent (name) VALUES ('ahead'); FLUSH BINARY LOGS; INSERT INTO parent (name) VALUES ('next')");
  const std::string report = "/tmp/qb-reverse-status-" + std::to_string(::getpid()) + ".json";
  const auto status = [&] {
    const CliOutcome out = runCli(args({"--status", "--report", report}));
    EXPECT_EQ(out.status, 0) << out.err;
    nlohmann::json json = nlohmann::json::parse(readFile(report));
    std::remove(report.c_str());
    return std::pair(out.out, json["follow"]["status"]["reverse"]);
  };
  const auto [before, was] = status();
  EXPECT_NE(before.find("way back: done\n    meeting point "), std::string::npos) << before;
  EXPECT_NE(before.find("behind"), std::string::npos) << before;
  EXPECT_EQ(was["applied"], was["meeting_point"]) << was;
  EXPECT_GT(was["behind_bytes"].get<uint64_t>(), 0u) << was;

  CliProcess reverse(args({"--reverse"}));
  ASSERT_TRUE(waitForSource("SELECT count(*) FROM parent WHERE name IN ('ahead', 'next')", "2")) << reverse.wait().err;
  reverse.signal(SIGINT);
  reverse.wait();
  const auto [after, is] = status();
  EXPECT_NE(after.find("way back: reversing"), std::string::npos) << after;
  EXPECT_NE(is["applied"], is["meeting_point"]) << is;
  EXPECT_NE(after.find("applied up to " + is["applied"].get<std::string>()), std::string::npos) << after;
}

// The way back's state table on the source is the tool's: a --verify-only without --tables, of the
// search path or of the schema, compares only the application's tables.
TEST_F(Reverse, VerifyOnlyAfterTheWayBackListsOnlyTheApplicationsTables) {
  db_->myExec("INSERT INTO parent (name) VALUES ('back')");
  {
    CliProcess reverse(args({"--reverse"}));
    ASSERT_TRUE(waitForSource("SELECT count(*) FROM parent WHERE name = 'back'", "1")) << reverse.wait().err;
    reverse.signal(SIGINT);
    reverse.wait();
  }
  ASSERT_EQ(db_->pgScalar("SELECT count(*) FROM quillbridge_reverse_state"), "1");
  for (const std::vector<std::string>& choice : {std::vector<std::string>{}, {"--schema", "public"}}) {
    SCOPED_TRACE(choice.empty() ? "the search path" : "--schema");
    std::vector<std::string> more = {"--verify-only"};
    more.insert(more.end(), choice.begin(), choice.end());
    const auto [out, report] = runCliReported(args(more));
    EXPECT_EQ(out.status, 0) << out.err;
    EXPECT_EQ(out.err.find("quillbridge_reverse_state"), std::string::npos) << out.err;
    std::vector<std::string> tables;
    for (const nlohmann::json& t : report["tables"]) tables.push_back(t["table"]);
    EXPECT_EQ(tables, (std::vector<std::string>{"nokey", "parent"}));
  }
}

// One way back at a time: a second reader of the same log would apply its transactions twice.
TEST_F(Reverse, ASecondReverseIsRefusedWhileOneRuns) {
  CliProcess first(args({"--reverse"}));
  ASSERT_TRUE(first.waitForError("Ctrl-C stops", 60s)) << first.wait().err;
  const CliOutcome second = runCli(args({"--reverse"}));
  EXPECT_EQ(second.status, 1) << second.err;
  EXPECT_NE(second.err.find("another --reverse or --fallback of the slot"), std::string::npos) << second.err;
  first.signal(SIGINT);
  EXPECT_EQ(first.wait().status, 0);
}

// Going back by --unfence leaves the destination's writes behind: the way back is given up with it.
TEST_F(Reverse, UnfenceGivesTheWayBackUp) {
  db_->myExec("INSERT INTO parent (name) VALUES ('left behind')");
  const CliOutcome lifted = runCli(args({"--unfence"}));
  ASSERT_EQ(lifted.status, 0) << lifted.err;
  EXPECT_EQ(db_->pgScalar("SELECT count(*) FROM quillbridge_reverse_state"), "0");
  const CliOutcome out = runCli(args({"--reverse"}));
  EXPECT_EQ(out.status, 2) << out.err;
}

// A fallback whose process ended with the destination fenced leaves the application's writes
// refused there: the way back taken up again, or given up, lifts that fence first.
TEST_F(Reverse, AFallbackLeftFencedIsLiftedByTheNextStep) {
  const std::string slot = db_->pgScalar("SELECT slot FROM quillbridge_reverse_state");
  const auto fenceAsAKilledFallbackLeftIt = [&] {
    std::optional<follow::ReverseState> state = follow::readReverseState(db_->pg(), slot);
    ASSERT_TRUE(state);
    follow::writeReversePhase(db_->pg(), slot, follow::Phase::FallingBack);
    follow::raiseTargetFence(db_->my(), slot, state->tables);
    EXPECT_THROW(db_->myExec("INSERT INTO parent (name) VALUES ('refused')"), DbError);
  };
  fenceAsAKilledFallbackLeftIt();
  CliProcess reverse(args({"--reverse"}));
  ASSERT_TRUE(reverse.waitForError("take writes again", 60s)) << reverse.wait().err;
  db_->myExec("INSERT INTO parent (name) VALUES ('taken again')");
  ASSERT_TRUE(waitForSource("SELECT count(*) FROM parent WHERE name = 'taken again'", "1")) << "the way back goes on";
  reverse.signal(SIGINT);
  EXPECT_EQ(reverse.wait().status, 0);
  EXPECT_EQ(db_->pgScalar("SELECT phase FROM quillbridge_reverse_state"), "reversing");

  fenceAsAKilledFallbackLeftIt();
  const CliOutcome abandoned = runCli(args({"--abandon"}));
  ASSERT_EQ(abandoned.status, 0) << abandoned.err;
  EXPECT_NE(abandoned.err.find("the destination's nokey, parent take writes again"), std::string::npos) << abandoned.err;
  db_->myExec("INSERT INTO parent (name) VALUES ('kept')");
}

// Without a cut-over recorded there is no way back to follow.
TEST_F(Reverse, RefusedWithoutARecordedCutover) {
  db_->pgExec("DELETE FROM quillbridge_reverse_state");
  const CliOutcome out = runCli(args({"--reverse"}));
  EXPECT_EQ(out.status, 2) << out.err;
  EXPECT_NE(out.err.find("records no cut-over"), std::string::npos) << out.err;
}

// Going back: the destination's last transactions on the source, every table equal, the source's
// counter past every id the destination handed out (a rolled-back one too), the source taking
// writes and the destination refusing them.
TEST_F(Reverse, FallbackEndsWithTheSourceWritable) {
  {
    DestinationWriter writer(db_->myBoxes(), 100);
  }
  db_->myExec("START TRANSACTION; INSERT INTO parent (name) VALUES ('rolled back'); ROLLBACK");
  const std::string handedOut = db_->myScalar(
      "SELECT AUTO_INCREMENT - 1 FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = 'parent'");
  const CliOutcome out = runCli(args({"--fallback"}));
  ASSERT_EQ(out.status, 0) << out.err;
  EXPECT_NE(out.err.find("fallback done: every table equal"), std::string::npos) << out.err;
  EXPECT_NE(out.err.find("writes stopped for"), std::string::npos) << out.err;
  expectEqualRows();
  db_->pgExec("INSERT INTO parent (name) VALUES ('app')");
  EXPECT_EQ(db_->pgScalar("SELECT id > " + handedOut + " FROM parent WHERE name = 'app'"), "t");
  EXPECT_NE(destinationError(*db_, "INSERT INTO parent (name) VALUES ('late')"), 0);
  EXPECT_EQ(db_->pgScalar("SELECT phase FROM quillbridge_reverse_state"), "fell_back");
  const CliOutcome again = runCli(args({"--reverse"}));
  EXPECT_EQ(again.status, 2) << again.err;
  EXPECT_NE(again.err.find("went back to the source already"), std::string::npos) << again.err;
}

// The application goes on writing on the destination through the fallback's first check until the
// fence refuses it: every transaction it committed is on the source once, and the tables, compared
// whole at the snapshot and then by the rows changed since, are equal.
TEST_F(Reverse, WriterThroughTheFallbackUntilTheFence) {
  MyConnection app;
  app.open(buildTargetString(db_->myBoxes()));
  // A transaction held open keeps the fence waiting: the writer is sure to write after the snapshot.
  MyConnection held;
  held.open(buildTargetString(db_->myBoxes()));
  held.execute("START TRANSACTION; UPDATE parent SET amount = 0 WHERE id = 1");
  std::atomic<bool> refused{false};
  std::atomic<int> rounds{0};  // committed
  std::string failure;
  std::thread writer([&] {
    for (int i = 1; !refused; ++i) {
      const std::string n = std::to_string(i);
      try {
        app.execute("START TRANSACTION; INSERT INTO parent (name, amount) VALUES ('f" + n + "', " + n +
                    "); UPDATE parent SET amount = amount + 1, name = CONCAT(name, '+') WHERE id = " + std::to_string(2 + i % 400) +
                    "; UPDATE nokey SET b = CONCAT(b, 'y') WHERE a = " + std::to_string(1 + i % 100) +
                    "; DELETE FROM parent WHERE id = " + std::to_string(402 + i % 99) + "; COMMIT");
        ++rounds;
      } catch (const DbError& e) {
        if (e.description().find("went back to PostgreSQL") == std::string::npos) failure = e.description();
        refused = true;
        app.execute("ROLLBACK");
      }
    }
  });
  // Behind the way back by some transactions when it starts.
  for (auto end = std::chrono::steady_clock::now() + 30s; rounds < 200 && std::chrono::steady_clock::now() < end;)
    std::this_thread::sleep_for(5ms);
  CliProcess fallback(args({"--fallback", "-v"}));
  const bool checking = fallback.waitForError("then verifying every table there", 60s);
  std::this_thread::sleep_for(200ms);
  held.execute("COMMIT");
  const CliOutcome out = fallback.wait();
  refused = refused || !checking;
  writer.join();
  ASSERT_TRUE(checking) << out.err;
  ASSERT_EQ(failure, "");
  ASSERT_EQ(out.status, 0) << out.err;
  EXPECT_NE(out.err.find("fallback done: every table equal"), std::string::npos) << out.err;
  EXPECT_NE(out.err.find("public.parent verified by the rows changed since the first check"), std::string::npos) << out.err;
  EXPECT_NE(out.err.find("public.nokey verified by the rows changed since the first check"), std::string::npos) << out.err;
  EXPECT_EQ(out.err.find("verified whole"), std::string::npos) << out.err;
  EXPECT_GE(rounds, 200);
  EXPECT_EQ(db_->pgScalar("SELECT count(*) || ':' || count(DISTINCT name) FROM parent WHERE name LIKE 'f%'"),
            std::to_string(rounds) + ":" + std::to_string(rounds));
  expectEqualRows();
  const CliOutcome verified = runCli(args({"--verify-only", "--tables", "parent,nokey"}));
  EXPECT_EQ(verified.status, 0) << verified.err;
}

// A row the way back applies after the first check, changed on the source behind its back (a
// trigger there): the first check finds the tables equal, the comparison of the rows changed since
// does not. The fallback refuses, the destination takes writes again and the way back goes on.
TEST_F(Reverse, RowChangedBehindTheWayBackAfterTheFirstCheckIsFound) {
  db_->pgExec(
      "CREATE FUNCTION spoil() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN NEW.name := NEW.name || '!'; RETURN NEW; END $$;"
      "CREATE TRIGGER spoil BEFORE UPDATE ON parent FOR EACH ROW EXECUTE FUNCTION spoil()");
  MyConnection held;
  held.open(buildTargetString(db_->myBoxes()));
  held.execute("START TRANSACTION; UPDATE parent SET price = price + 1 WHERE id = 7");
  CliProcess fallback(args({"--fallback", "-v"}));
  ASSERT_TRUE(fallback.waitForError("then verifying every table there", 60s)) << fallback.wait().err;
  held.execute("COMMIT");
  const CliOutcome out = fallback.wait();
  EXPECT_EQ(out.status, 1) << out.err;
  EXPECT_NE(out.err.find("public.parent verified whole under the fence: the rows changed since the first check differ"),
            std::string::npos) << out.err;
  EXPECT_NE(out.err.find("the destination's fence is lifted and the way back goes on"), std::string::npos) << out.err;
  EXPECT_EQ(destinationError(*db_, "INSERT INTO parent (name) VALUES ('still the application''s')"), 0);
  EXPECT_EQ(db_->pgScalar("SELECT phase FROM quillbridge_reverse_state"), "reversing");
}

// Rows the destination changes after the fallback's first check, whatever the key's type (and a
// table without one): found again on both sides by the source texts the way back keeps, each table
// compared by them, not whole, and found equal; or, with a trigger on the source spoiling what the
// way back updates there, found different (which rows found on neither side would not be).
class FallbackKeys : public ::testing::TestWithParam<bool> {};

TEST_P(FallbackKeys, RowsChangedAfterTheFirstCheckAreComparedByKeyOfEachType) {
  QB_REQUIRE_SERVERS();
  const bool spoiled = GetParam();
  ScratchDatabases db;
  struct Keyed {
    const char* table;
    const char* create;  // on the source, before the move
    const char* change;  // on the destination, after the first check
  };
  const Keyed cases[] = {
      {"k_ts", "CREATE TABLE k_ts (k timestamptz PRIMARY KEY, v int); INSERT INTO k_ts SELECT "
               "'2024-03-01 10:00:00.25+02'::timestamptz + g * interval '1 h', g FROM generate_series(1, 50) g",
       "UPDATE k_ts SET v = -v WHERE v < 5; DELETE FROM k_ts WHERE v = 7; INSERT INTO k_ts VALUES ('1999-12-31 09:59:59', 0)"},
      {"k_uuid", "CREATE TABLE k_uuid (k uuid PRIMARY KEY, v int); INSERT INTO k_uuid SELECT md5(g::text)::uuid, g "
                 "FROM generate_series(1, 50) g",
       "UPDATE k_uuid SET v = -v WHERE v < 5; DELETE FROM k_uuid WHERE v = 9"},
      {"k_num", "CREATE TABLE k_num (k numeric(12,4) PRIMARY KEY, v int); INSERT INTO k_num SELECT g / 3.0, g "
                "FROM generate_series(1, 50) g",
       "UPDATE k_num SET v = -v WHERE v < 5; INSERT INTO k_num VALUES (-0.0001, 1)"},
      {"k_text", "CREATE TABLE k_text (k text PRIMARY KEY, v int); INSERT INTO k_text SELECT 'it''s ' || g || ' é', g "
                 "FROM generate_series(1, 50) g",
       "UPDATE k_text SET v = -v WHERE v < 5; INSERT INTO k_text VALUES ('tab\there', 1), ('back\\\\slash', 2)"},
      {"k_pair", "CREATE TABLE k_pair (d date, c varchar(3), v int, PRIMARY KEY (d, c)); INSERT INTO k_pair SELECT "
                 "date '2024-01-01' + g, 'c' || (g % 10), g FROM generate_series(1, 50) g",
       "UPDATE k_pair SET v = -v WHERE v < 5; UPDATE k_pair SET c = 'zz' WHERE v = 9"},
      {"k_bytes", "CREATE TABLE k_bytes (k bytea PRIMARY KEY, v int); INSERT INTO k_bytes SELECT decode(md5(g::text), 'hex'), g "
                  "FROM generate_series(1, 50) g",
       "UPDATE k_bytes SET v = -v WHERE v < 5; INSERT INTO k_bytes VALUES (x'00', 1)"},
      {"k_loose", "CREATE TABLE k_loose (a int, b text); ALTER TABLE k_loose REPLICA IDENTITY FULL; "
                  "INSERT INTO k_loose SELECT g, 'l' || g FROM generate_series(1, 50) g",
       "UPDATE k_loose SET b = CONCAT(b, 'x') WHERE a < 5; DELETE FROM k_loose WHERE a = 9; INSERT INTO k_loose VALUES (7, 'twin')"},
  };
  for (const Keyed& c : cases) db.pgExec(c.create);
  {
    CliProcess follow(cliArgs(db, {"--follow"}));
    ASSERT_TRUE(follow.waitForError("following", 120s)) << follow.wait().err;
    follow.signal(SIGINT);
    follow.wait();
  }
  const CliOutcome cut = runCli(cliArgs(db, {"--cutover"}));
  ASSERT_EQ(cut.status, 0) << cut.err;
  if (spoiled) {
    db.pgExec("CREATE FUNCTION spoil_v() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN NEW.v := NEW.v + 1000; RETURN NEW; END $$;"
              "CREATE FUNCTION spoil_b() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN NEW.b := NEW.b || '!'; RETURN NEW; END $$");
    for (const Keyed& c : cases)
      db.pgExec(std::string("CREATE TRIGGER spoil BEFORE UPDATE ON ") + c.table + " FOR EACH ROW EXECUTE FUNCTION " +
                (std::string(c.table) == "k_loose" ? "spoil_b()" : "spoil_v()"));
  }
  // Held open, the changes keep the fence waiting: they commit after the snapshot, before the fence.
  MyConnection held;
  held.open(buildTargetString(db.myBoxes()));
  held.execute("START TRANSACTION");
  for (const Keyed& c : cases) held.execute(c.change);
  CliProcess fallback(cliArgs(db, {"--fallback", "-v"}));
  ASSERT_TRUE(fallback.waitForError("then verifying every table there", 60s)) << fallback.wait().err;
  held.execute("COMMIT");
  const CliOutcome out = fallback.wait();
  EXPECT_EQ(out.status, spoiled ? 1 : 0) << out.err;
  EXPECT_EQ(out.err.find("(not comparable by the keys changed since)"), std::string::npos) << out.err;
  for (const Keyed& c : cases) {
    SCOPED_TRACE(c.table);
    const std::string said = spoiled ? " verified whole under the fence: the rows changed since the first check differ"
                                     : " verified by the rows changed since the first check";
    EXPECT_NE(out.err.find(std::string("public.") + c.table + said), std::string::npos) << out.err;
    EXPECT_EQ(db.pgScalar(std::string("SELECT count(*) FROM ") + c.table),
              db.myScalar(std::string("SELECT COUNT(*) FROM ") + c.table));
  }
  dropLeftSlots(db);
}

INSTANTIATE_TEST_SUITE_P(SourceSpoiled, FallbackKeys, ::testing::Bool());

// A move of the scratch databases' source to a private MariaDB, under a slot of its own: the
// arguments that name it, and the password that server takes.
struct PrivateMove {
  std::vector<std::string> run;
  std::map<std::string, std::optional<std::string>> password;

  PrivateMove(ScratchDatabases& db, PrivateMariaDb& target, const std::string& slot)
      : run{"--from", sourceUri(db.pgBoxes()), "--to", targetUri(target.boxes()), "--slot", slot},
        password{{"MYSQL_PWD", target.boxes().password}} {}
  std::vector<std::string> with(std::vector<std::string> more) const {
    more.insert(more.begin(), run.begin(), run.end());
    return more;
  }
  // Copied, followed, then cut over.
  void cutOver() const {
    {
      CliProcess follow(with({"--follow"}), password);
      ASSERT_TRUE(follow.waitForError("following", 120s)) << follow.wait().err;
      follow.signal(SIGINT);
      follow.wait();
    }
    ASSERT_EQ(runCli(with({"--cutover"}), password).status, 0);
  }
};

// The destination killed while the way back reads it: the way back reconnects for --retry-for and
// goes on from the source's stored position once the server is back.
TEST(ReverseLost, DestinationKilledAndBackIsReconnected) {
  QB_REQUIRE_SERVERS();
  ScratchDatabases db;
  db.pgExec("CREATE TABLE t (id serial PRIMARY KEY, n int)");
  PrivateMariaDb target(false);
  const PrivateMove move(db, target, "quillbridge_" + db.name() + "_lost");
  ASSERT_NO_FATAL_FAILURE(move.cutOver());
  const auto with = [&](std::vector<std::string> more) { return move.with(std::move(more)); };
  const auto& password = move.password;
  const auto insert = [&](int from, int to) {
    MyConnection my;
    my.open(buildTargetString(target.boxes()));
    for (int i = from; i <= to; ++i) my.execute("INSERT INTO t (n) VALUES (" + std::to_string(i) + ")");
  };
  const auto arrived = [&](const std::string& count) {
    for (auto end = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(50ms))
      if (db.pgScalar("SELECT count(*) FROM t") == count) return true;
    return false;
  };
  insert(1, 50);
  CliProcess reverse(with({"--reverse", "--retry-for", "60"}), password);
  ASSERT_TRUE(arrived("50")) << reverse.wait().err;
  target.kill();
  ASSERT_TRUE(reverse.waitForError("reconnecting", 30s)) << reverse.wait().err;
  target.restart();
  insert(51, 80);
  ASSERT_TRUE(arrived("80")) << reverse.wait().err;
  reverse.signal(SIGINT);
  const CliOutcome stopped = reverse.wait();
  EXPECT_EQ(stopped.status, 0) << stopped.err;
  EXPECT_EQ(db.pgScalar("SELECT count(DISTINCT n) || ':' || min(n) || ':' || max(n) FROM t"), "80:1:80");
  dropLeftSlots(db);
}

// The destination killed during the fallback's first check (held there by a lock on the source
// table it reads): the fallback reconnects for --retry-for, makes the check again and falls back.
TEST(ReverseLost, DestinationKilledDuringTheFallbacksFirstCheckIsReconnected) {
  QB_REQUIRE_SERVERS();
  ScratchDatabases db;
  db.pgExec("CREATE TABLE t (id serial PRIMARY KEY, n int)");
  PrivateMariaDb target(false);
  const PrivateMove move(db, target, "quillbridge_" + db.name() + "_lost_check");
  ASSERT_NO_FATAL_FAILURE(move.cutOver());
  const auto with = [&](std::vector<std::string> more) { return move.with(std::move(more)); };
  const auto& password = move.password;
  {
    MyConnection my;
    my.open(buildTargetString(target.boxes()));
    for (int i = 1; i <= 30; ++i) my.execute("INSERT INTO t (n) VALUES (" + std::to_string(i) + ")");
  }
  PgConnection lock;
  lock.open(buildSourceString(db.pgBoxes()));
  lock.exec("BEGIN; LOCK TABLE t IN ACCESS EXCLUSIVE MODE");
  CliProcess fallback(with({"--fallback", "-v", "--retry-for", "60"}), password);
  ASSERT_TRUE(fallback.waitForError("then verifying every table there", 60s)) << fallback.wait().err;
  const auto waiting = [&] {
    return db.pgScalar("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND wait_event_type = "
                       "'Lock'") != "0";
  };
  for (auto end = std::chrono::steady_clock::now() + 30s; !waiting() && std::chrono::steady_clock::now() < end;)
    std::this_thread::sleep_for(20ms);
  target.kill();
  target.restart();
  lock.exec("COMMIT");
  const CliOutcome out = fallback.wait();
  EXPECT_EQ(out.status, 0) << out.err;
  EXPECT_NE(out.err.find("fallback: lost the destination during the first check; reconnecting"), std::string::npos)
      << out.err;
  EXPECT_NE(out.err.find("fallback done: every table equal"), std::string::npos) << out.err;
  EXPECT_EQ(db.pgScalar("SELECT count(DISTINCT n) || ':' || min(n) || ':' || max(n) FROM t"), "30:1:30");
  dropLeftSlots(db);
}

// Every type the copy maps, a row of them written on the destination as the copy left it there,
// read back on the source as the value the source held: the forward form undone.
class ReverseValues : public ::testing::TestWithParam<const char*> {};

TEST_P(ReverseValues, EveryTypeGoesBackAsTheSourceHeldIt) {
  QB_REQUIRE_SERVERS();
  const std::string conventions = GetParam();
  ScratchDatabases db;
  // Django's microseconds have no interval of months: its own edge instead.
  std::vector<RoundTripCase> cases;
  for (const RoundTripCase& c : roundTripCases())
    if (conventions != "django" || std::string(c.pgType) != "interval") cases.push_back(c);
  if (conventions == "django") cases.push_back({"interval", "'-3 days -04:05:06.7'", "bigint", ""});
  // portable's JSON arrays go back as arrays.
  if (conventions == "portable")
    for (const RoundTripCase& c : {RoundTripCase{"int[]", "'{{1,2},{3,NULL}}'", "json", ""},
                                   RoundTripCase{"text[]", "ARRAY['a', 'b c', NULL, '\"q\\\\x\"', 'é']", "json", ""}})
      cases.push_back(c);
  std::string columns = "id int PRIMARY KEY", values = "1", list;
  for (size_t i = 0; i < cases.size(); ++i) {
    columns += ", c" + std::to_string(i) + " " + cases[i].pgType;
    values += ", " + std::string(cases[i].pgValue);
    list += (i ? ", c" : "c") + std::to_string(i);
  }
  db.pgExec(std::string(kRoundTripTypes) + "; CREATE TABLE v (" + columns + "); INSERT INTO v VALUES (" + values +
            "); CREATE TABLE held AS SELECT * FROM v");
  {
    CliProcess follow(cliArgs(db, {"--follow", "--tables", "v", "--conventions", conventions}));
    ASSERT_TRUE(follow.waitForError("following", 120s)) << follow.wait().err;
    follow.signal(SIGINT);
    follow.wait();
  }
  const CliOutcome cut = runCli(cliArgs(db, {"--cutover", "--tables", "v", "--conventions", conventions}));
  ASSERT_EQ(cut.status, 0) << cut.err;
  // Row 2 as the application would write what it read; row 3 all NULLs; row 1 updated in place.
  db.myExec("INSERT INTO v SELECT 2, " + list + " FROM v WHERE id = 1; INSERT INTO v (id) VALUES (3);"
            "UPDATE v SET id = 4 WHERE id = 1");
  CliProcess reverse(cliArgs(db, {"--reverse", "--conventions", conventions}));
  bool arrived = false;
  for (auto end = std::chrono::steady_clock::now() + 60s; !arrived && std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(50ms))
    arrived = db.pgScalar("SELECT string_agg(id::text, ',' ORDER BY id) FROM v") == "2,3,4";
  reverse.signal(SIGINT);
  const CliOutcome stopped = reverse.wait();
  ASSERT_TRUE(arrived) << stopped.err;
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(std::string(cases[i].pgType) + " " + cases[i].pgValue);
    const std::string c = "c" + std::to_string(i);
    // Microseconds come back as hours: the same interval, in other words (as --check --reverse says).
    const std::string as = conventions == "django" && std::string(cases[i].pgType) == "interval" ? "" : "::text";
    const std::string held = db.pgScalar("SELECT " + c + as + " FROM held");
    for (const char* id : {"2", "4"})
      EXPECT_EQ(db.pgScalar("SELECT " + c + as + " = (SELECT " + c + as + " FROM held) FROM v WHERE id = " + id), "t")
          << db.pgScalar("SELECT " + c + "::text FROM v WHERE id = " + id) << " for " << held;
    EXPECT_EQ(db.pgScalar("SELECT " + c + " IS NULL FROM v WHERE id = 3"), "t");
  }
}

INSTANTIATE_TEST_SUITE_P(Conventions, ReverseValues, ::testing::Values("portable", "django"));

}  // namespace
}  // namespace qb::test
