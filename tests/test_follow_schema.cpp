#include <gtest/gtest.h>

#include <signal.h>

#include <cctype>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "follow/schema_change.h"
#include "support/cli_process.h"
#include "support/scratch_cli.h"
#include "support/servers.h"
#include "support/waiting.h"

namespace qb::test {
namespace {

using namespace std::chrono_literals;

// Schema changes on the source while a live move follows it, through the command line.
class FollowSchema : public ::testing::Test {
 protected:
  void SetUp() override {
    QB_REQUIRE_SERVERS();
    db_ = std::make_unique<ScratchDatabases>();
  }

  // A slot left by a failed test would keep its database from being dropped.
  void TearDown() override {
    if (db_) dropLeftSlots(*db_);
  }

  std::vector<std::string> args(const std::vector<std::string>& more) const { return cliArgs(*db_, more); }

  // Waits for the destination to answer `sql` with `value`; returns the last answer.
  std::string waitForTarget(const std::string& sql, const std::string& value, std::chrono::seconds limit = 30s) {
    return test::waitForTarget(*db_, sql, value, limit);
  }

  std::string columnType(const std::string& table, const std::string& column) {
    return db_->myScalar("SELECT LOWER(COLUMN_TYPE) FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() "
                         "AND TABLE_NAME = '" + table + "' AND COLUMN_NAME = '" + column + "'");
  }

  std::unique_ptr<ScratchDatabases> db_;
};

struct SchemaCase {
  const char* label;
  const char* table;
  const char* setup;   // on the source, before the copy
  const char* change;  // on the source, while following
  // Answered alike by the source and the destination once the change has arrived.
  const char* pg;
  const char* my;
  const char* column;  // whose destination type is checked, or nullptr
  const char* type;
  const char* logged;  // in the follow's log, or nullptr
};

// Each change arrives as the source has it, in one follow: an added column with its default and the
// rows already there filled alike, DDL after writes in one transaction, a type widened before the
// stream names the table again (never rounded), a narrowed type kept wide. The cut-over then finds
// every table equal. Under MySQL 8's dialect too: its statements, run against MariaDB.
TEST_F(FollowSchema, ChangesArriveAsOnTheSource) {
  const SchemaCase cases[] = {
      {"a NOT NULL column with a constant default", "dflt", "CREATE TABLE dflt (id int PRIMARY KEY, v int)",
       "ALTER TABLE dflt ADD COLUMN n int NOT NULL DEFAULT 42; INSERT INTO dflt (id, v) VALUES (1000, 1)",
       "SELECT count(*) || ':' || sum(n) FROM dflt WHERE n = 42", "SELECT CONCAT(COUNT(*), ':', SUM(n)) FROM dflt WHERE n = 42",
       "n", "int(11)", "added to `dflt` as `n` int"},
      {"a volatile default: each row its source value", "vol", "CREATE TABLE vol (id int PRIMARY KEY, v int)",
       "ALTER TABLE vol ADD COLUMN r int DEFAULT (random() * 1000000)::int; "
       "INSERT INTO vol (id, v) VALUES (1000, 1)",
       "SELECT count(*) || ':' || sum(r) FROM vol", "SELECT CONCAT(COUNT(*), ':', SUM(r)) FROM vol", nullptr, nullptr,
       "the rows of `vol`.`r` took the source's values"},
      {"a default the destination would compute at another moment", "nowd",
       "CREATE TABLE nowd (id int PRIMARY KEY, v int)",
       "ALTER TABLE nowd ADD COLUMN at timestamp(6) NOT NULL DEFAULT now(); INSERT INTO nowd (id, v) VALUES (1000, 1)",
       "SELECT count(DISTINCT at) || ':' || to_char(min(at), 'YYYY-MM-DD HH24:MI:SS.US') FROM nowd",
       "SELECT CONCAT(COUNT(DISTINCT at), ':', DATE_FORMAT(MIN(at), '%Y-%m-%d %H:%i:%s.%f')) FROM nowd", "at",
       "datetime(6)", "the rows of `nowd`.`at` took the source's values"},
      {"DDL after writes in one transaction", "txn", "CREATE TABLE txn (id int PRIMARY KEY, v int)",
       "BEGIN; INSERT INTO txn VALUES (2000, 5); UPDATE txn SET v = -1 WHERE id = 1; "
       "ALTER TABLE txn ADD COLUMN w text NOT NULL DEFAULT 'x'; INSERT INTO txn (id, v, w) VALUES (2001, 6, 'y'); "
       "UPDATE txn SET w = 'z' WHERE id = 2; COMMIT",
       "SELECT count(*) || ':' || string_agg(id || w, ',' ORDER BY id) FROM txn WHERE w <> 'x' OR id IN (1, 2000)",
       "SELECT CONCAT(COUNT(*), ':', GROUP_CONCAT(CONCAT(id, w) ORDER BY id)) FROM txn WHERE w <> 'x' OR id IN (1, 2000)",
       "w", "longtext", nullptr},
      {"numeric(10,2) to numeric(12,4)", "num", "CREATE TABLE num (id int PRIMARY KEY, v int, p numeric(10,2))",
       "ALTER TABLE num ALTER COLUMN p TYPE numeric(12,4); INSERT INTO num (id, v, p) VALUES (1000, 1, 12345678.2345)",
       "SELECT p FROM num WHERE id = 1000", "SELECT p FROM num WHERE id = 1000", "p", "decimal(12,4)",
       "widened from decimal(10,2) to decimal(12,4)"},
      {"varchar(10) to varchar(20)", "chr", "CREATE TABLE chr (id int PRIMARY KEY, v int, s varchar(10))",
       "ALTER TABLE chr ALTER COLUMN s TYPE varchar(20); INSERT INTO chr (id, v, s) VALUES (1000, 1, 'abcdefghijklmnop')",
       "SELECT s FROM chr WHERE id = 1000", "SELECT s FROM chr WHERE id = 1000", "s", "varchar(20)", nullptr},
      {"int to bigint", "big", "CREATE TABLE big (id int PRIMARY KEY, v int)",
       "ALTER TABLE big ALTER COLUMN v TYPE bigint; INSERT INTO big VALUES (1000, 5000000000)",
       "SELECT v FROM big WHERE id = 1000", "SELECT v FROM big WHERE id = 1000", "v", "bigint(20)", nullptr},
      {"varchar(20) to varchar(10): the destination stays wide", "nar",
       "CREATE TABLE nar (id int PRIMARY KEY, v int, s varchar(20))",
       "ALTER TABLE nar ALTER COLUMN s TYPE varchar(10); INSERT INTO nar VALUES (1000, 1, 'abcdefghij')",
       "SELECT s FROM nar WHERE id = 1000", "SELECT s FROM nar WHERE id = 1000", "s", "varchar(20)",
       "stays varchar(20), which holds every value of it"},
  };
  for (const char* dialect : {"mariadb", "mysql8"}) {
    SCOPED_TRACE(dialect);
    db_ = std::make_unique<ScratchDatabases>();
    const std::map<std::string, std::optional<std::string>> env{{"QB_TARGET_DIALECT", dialect}};
    std::string tables;
    for (const SchemaCase& c : cases) {
      db_->pgExec(std::string(c.setup) + "; INSERT INTO " + c.table + " (id, v) SELECT g, g FROM generate_series(1, 100) g");
      tables += (tables.empty() ? "" : ",") + std::string(c.table);
    }
    CliProcess follow(args({"--follow", "--tables", tables}), env);
    // Past the follow's start, which reads each table's catalogue once.
    ASSERT_TRUE(follow.waitForError("following:", 120s)) << follow.wait().err;
    // Each change after some writes the follow has applied in the old shape.
    for (const SchemaCase& c : cases) db_->pgExec(std::string("UPDATE ") + c.table + " SET v = v + 1 WHERE id = 3");
    for (const SchemaCase& c : cases) db_->pgExec(c.change);
    for (const SchemaCase& c : cases) {
      SCOPED_TRACE(c.label);
      const std::string expected = db_->pgScalar(c.pg);
      EXPECT_EQ(waitForTarget(c.my, expected), expected);
      if (c.column) {
        EXPECT_EQ(columnType(c.table, c.column), c.type);
      }
    }
    follow.signal(SIGINT);
    const CliOutcome stopped = follow.wait();
    EXPECT_EQ(stopped.status, 130) << stopped.err;
    for (const SchemaCase& c : cases)
      if (c.logged) {
        EXPECT_NE(stopped.err.find(c.logged), std::string::npos) << c.label << "\n" << stopped.err;
      }
    EXPECT_EQ(db_->myScalar("SELECT CONCAT(IS_NULLABLE, ':', COLUMN_DEFAULT) FROM information_schema.COLUMNS WHERE "
                            "TABLE_SCHEMA = DATABASE() AND TABLE_NAME = 'dflt' AND COLUMN_NAME = 'n'"),
              "NO:42");
    const CliOutcome cut = runCli(args({"--cutover", "--tables", tables}), env);
    EXPECT_EQ(cut.status, 0) << cut.err;
    TearDown();
  }
}

struct StopCase {
  const char* label;
  const char* change;  // on the source, while following, on t (id int PRIMARY KEY, p numeric(10,2), s varchar(10))
  const char* said;    // in the error
};

// A change the destination cannot take without changing values stops the follow, saying what; the
// rows written after it are not applied and the slot stays.
TEST_F(FollowSchema, ChangesThatWouldAlterValuesStop) {
  const StopCase cases[] = {
      {"numeric(10,2) to numeric(12,1) would round", "ALTER TABLE t ALTER COLUMN p TYPE numeric(12,1)",
       "changed the type of its column \"p\" to numeric(12,1)"},
      {"varchar to int", "ALTER TABLE t ALTER COLUMN s TYPE int USING length(s)",
       "changed the type of its column \"s\" to integer"},
      {"a dropped column", "ALTER TABLE t DROP COLUMN s", "no longer has the column \"s\""},
  };
  for (const StopCase& c : cases) {
    SCOPED_TRACE(c.label);
    db_ = std::make_unique<ScratchDatabases>();
    db_->pgExec("CREATE TABLE t (id int PRIMARY KEY, p numeric(10,2), s varchar(10)); "
                "INSERT INTO t SELECT g, g + 0.25, 'r' || g FROM generate_series(1, 10) g");
    CliProcess follow(args({"--follow", "--tables", "t"}));
    ASSERT_TRUE(follow.waitForError("following:", 120s)) << follow.wait().err;
    // The change in a transaction of its own: within one that wrote the table first, the server
    // does not always describe the table again before the later rows (seen under the sanitizers).
    db_->pgExec("INSERT INTO t (id, p) VALUES (100, 1.5)");
    db_->pgExec(c.change);
    db_->pgExec("INSERT INTO t (id, p) VALUES (101, 2.5)");
    if (!follow.waitForEnd(30s)) follow.signal(SIGINT);
    const CliOutcome stopped = follow.wait();
    EXPECT_EQ(stopped.status, 1) << stopped.err;
    EXPECT_NE(stopped.err.find(c.said), std::string::npos) << stopped.err;
    EXPECT_EQ(db_->myScalar("SELECT COUNT(*) FROM t WHERE id = 101"), "0");
    EXPECT_EQ(columnType("t", "p"), "decimal(10,2)");
    EXPECT_EQ(db_->pgScalar("SELECT count(*) FROM pg_replication_slots WHERE database = current_database()"), "1");
    TearDown();
  }
}

// A followed table dropped on the source is said and the follow goes on with the others; the
// destination keeps the table. A table made on the source during the follow is named as not followed.
TEST_F(FollowSchema, DroppedAndNewTablesAreSaid) {
  db_->pgExec("CREATE TABLE keep (id int PRIMARY KEY, v int); CREATE TABLE gone (id int PRIMARY KEY, v int); "
              "INSERT INTO keep SELECT g, g FROM generate_series(1, 10) g; "
              "INSERT INTO gone SELECT g, g FROM generate_series(1, 10) g");
  {
    CliProcess follow(args({"--follow", "--tables", "keep,gone"}));
    ASSERT_TRUE(follow.waitForError("following:", 120s)) << follow.wait().err;
    db_->pgExec("INSERT INTO gone VALUES (11, 11)");
    EXPECT_EQ(waitForTarget("SELECT COUNT(*) FROM gone", "11"), "11");
    db_->pgExec("DROP TABLE gone; INSERT INTO keep VALUES (11, 11); "
                "CREATE TABLE fresh (id int PRIMARY KEY); INSERT INTO fresh VALUES (1)");
    EXPECT_EQ(waitForTarget("SELECT COUNT(*) FROM keep", "11"), "11");
    follow.signal(SIGINT);
    const CliOutcome stopped = follow.wait();
    EXPECT_EQ(stopped.status, 130) << stopped.err;
    EXPECT_NE(stopped.err.find("the source no longer has the table \"public\".\"gone\": the destination keeps `gone`"),
              std::string::npos)
        << stopped.err;
    EXPECT_NE(stopped.err.find("the table \"public\".\"fresh\" is not followed"), std::string::npos) << stopped.err;
  }
  EXPECT_EQ(db_->myScalar("SELECT COUNT(*) FROM gone"), "11");
  // Run again, the follow says so from the start and goes on.
  CliProcess again(args({"--follow", "--tables", "keep,gone"}));
  ASSERT_TRUE(again.waitForError("following:", 60s)) << again.wait().err;
  db_->pgExec("INSERT INTO keep VALUES (12, 12)");
  EXPECT_EQ(waitForTarget("SELECT COUNT(*) FROM keep", "12"), "12");
  again.signal(SIGINT);
  const CliOutcome resumed = again.wait();
  EXPECT_EQ(resumed.status, 130) << resumed.err;
  EXPECT_NE(resumed.err.find("the source no longer has the table \"public\".\"gone\""), std::string::npos) << resumed.err;
  // The cut-over goes on without the dropped table, and names both.
  const CliOutcome cut = runCli(args({"--cutover", "--tables", "keep,gone"}));
  EXPECT_EQ(cut.status, 0) << cut.err;
  for (const char* part : {"not compared: dropped on the source", "1 tables equal",
                           "kept on the destination as they stood: \"public\".\"gone\"",
                           "not followed, so not on the destination: \"public\".\"fresh\""})
    EXPECT_NE(cut.err.find(part), std::string::npos) << part << "\n" << cut.err;
  EXPECT_EQ(db_->myScalar("SELECT COUNT(*) FROM gone"), "11");
}

struct FitCase {
  follow::DestinationColumn present;  // dataType, columnType, length, precision, scale, fraction, ascii
  MyType wanted;
  follow::Fit fit;
};

follow::DestinationColumn column(const char* dataType, const char* columnType, int64_t length = 0, int precision = 0,
                                 int scale = 0, int fraction = 0, bool ascii = false) {
  return {"c", dataType, columnType, length, precision, scale, fraction, ascii};
}

MyType unsignedInt() {
  MyType t = MyType::of(MyBase::Integer);
  t.isUnsigned = true;
  return t;
}

MyType asciiVarChar(int64_t length) {
  MyType t = MyType::of(MyBase::VarChar, length);
  t.ascii = true;
  return t;
}

// What a source type change makes of the destination column: widened, kept, or a stop.
TEST(FollowFit, WidensOnlyWhereEveryValueIsKept) {
  using follow::Fit;
  const FitCase cases[] = {
      {column("decimal", "decimal(10,2)", 0, 10, 2), MyType::decimal(12, 4), Fit::Wider},
      {column("decimal", "decimal(12,4)", 0, 12, 4), MyType::decimal(10, 2), Fit::Narrower},
      {column("decimal", "decimal(10,2)", 0, 10, 2), MyType::decimal(12, 1), Fit::Other},
      {column("decimal", "decimal(10,2)", 0, 10, 2), MyType::decimal(10, 2), Fit::Same},
      {column("int", "int(11)"), MyType::of(MyBase::BigInt), Fit::Wider},
      {column("bigint", "bigint(20)"), MyType::of(MyBase::Integer), Fit::Narrower},
      {column("int", "int(10) unsigned"), MyType::of(MyBase::BigInt), Fit::Wider},
      {column("int", "int(10) unsigned"), MyType::of(MyBase::Integer), Fit::Other},
      {column("int", "int(11)"), unsignedInt(), Fit::Other},
      {column("float", "float"), MyType::of(MyBase::Double), Fit::Wider},
      {column("varchar", "varchar(10)", 10), MyType::of(MyBase::VarChar, 20), Fit::Wider},
      {column("varchar", "varchar(20)", 20), MyType::of(MyBase::VarChar, 10), Fit::Narrower},
      {column("varchar", "varchar(20)", 20), MyType::of(MyBase::LongText), Fit::Wider},
      {column("varchar", "varchar(10)", 10, 0, 0, 0, true), MyType::of(MyBase::VarChar, 10), Fit::Wider},
      {column("varchar", "varchar(10)", 10), asciiVarChar(10), Fit::Narrower},
      {column("longtext", "longtext"), MyType::of(MyBase::Json), Fit::Same},
      {column("varbinary", "varbinary(16)", 16), MyType::of(MyBase::LongBlob), Fit::Wider},
      {column("datetime", "datetime", 0, 0, 0, 0), MyType::of(MyBase::DateTime, 6), Fit::Wider},
      {column("int", "int(11)"), MyType::of(MyBase::VarChar, 20), Fit::Other},
      {column("varchar", "varchar(20)", 20), MyType::of(MyBase::Integer), Fit::Other},
  };
  for (const FitCase& c : cases) {
    SCOPED_TRACE(c.present.columnType + " -> " + c.wanted.text());
    EXPECT_EQ(follow::fitOf(c.present, c.wanted), c.fit);
  }
}

}  // namespace
}  // namespace qb::test
