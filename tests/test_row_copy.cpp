#include <gtest/gtest.h>

#include <libpq-fe.h>

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "convert/names.h"
#include "copy/row_copy.h"
#include "db/source_table.h"
#include "engine/planning.h"
#include "db/connection_string.h"
#include "support/fake_port.h"
#include "support/scoped_env.h"
#include "support/server_global.h"
#include "support/servers.h"
#include "support/type_coverage.h"

namespace qb {
namespace {

using test::FakeWindow;
using test::ScratchDatabases;

// Sets the server and the session up for one way of copying rows, and puts the server back.
// LOCAL INFILE is off for every INSERT path; the MariaDB test server does the MySQL dialect's
// prepared INSERT when the session is told it speaks MySQL; the text INSERT, otherwise only a
// fallback, is asked for directly.
class PathSetting {
 public:
  PathSetting(ScratchDatabases& db, CopyPath path)
      : dialect_("QB_TARGET_DIALECT", path == CopyPath::PreparedInsert ? "mysql8" : "mariadb") {
    if (path != CopyPath::LoadData) localInfile_.emplace(db, "local_infile", "0");
  }

 private:
  test::ScopedEnv dialect_;
  std::optional<test::ServerGlobal> localInfile_;
};

std::string pathName(const ::testing::TestParamInfo<CopyPath>& info) {
  std::string name(copyPathName(info.param));
  name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
  return name;
}

CopyTable copyTableOf(PgConnection& pg, const std::string& table) {
  return qb::copyTableOf(readTablePlan(pg, TableRef::listed(table), Destination{}));
}

struct Connections : test::WindowConnections {
  explicit Connections(ScratchDatabases& db, std::optional<CopyPath> path = std::nullopt)
      : test::WindowConnections(db), path(path) {}
  // Copies by the session's own choice, which must be the path expected; the text INSERT is asked for.
  void copy(const std::string& table, int32_t pTotal, FakeWindow& w) {
    const std::optional<CopyPath> asked = path == CopyPath::TextInsert ? path : std::nullopt;
    const CopyPath used = CopyRows(source, transaction, copyTableOf(source, table), pTotal, w, asked);
    if (path) {
      EXPECT_EQ(copyPathName(used), copyPathName(*path));
    }
  }
  // What the table's error handler does after a failed copy.
  void rollBack() { transaction.rollback(); }
  MyTransaction transaction{target};
  // The source connection must serve the next table: no COPY or transaction left behind.
  bool sourceIdle() { return PQtransactionStatus(source.handle()) == PQTRANS_IDLE; }
  std::optional<CopyPath> path;
};

std::vector<std::optional<std::string>> myRow(MyConnection& my, const std::string& sql) {
  MyResult r = my.query(sql);
  std::vector<std::optional<std::string>> row;
  r.next(row);
  return row;
}

using test::RoundTripCase;

class RowCopyPaths : public ::testing::TestWithParam<CopyPath> {};

// Every type with edge values goes over and comes back unchanged; a second row of NULLs stays NULL.
TEST_P(RowCopyPaths, RoundTripsEveryType) {
  QB_REQUIRE_SERVERS();
  ScratchDatabases db;
  PathSetting setting(db, GetParam());
  db.pgExec(test::kRoundTripTypes);
  const std::span<const RoundTripCase> roundTrip = test::roundTripCases();
  // Names that need quoting on both sides; the destination's are convert() of the source's.
  std::string pgColumns = "\"K e\"\"y`\" integer", myColumns = "`k_e\"y``` integer", values = "1", nulls = "2",
              readBack = "`k_e\"y```";
  for (size_t i = 0; i < std::size(roundTrip); ++i) {
    const RoundTripCase& c = roundTrip[i];
    const std::string name = "c" + std::to_string(i);
    pgColumns += ", " + name + " " + c.pgType;
    myColumns += ", " + name + " " + c.myType;
    values += ", " + std::string(c.pgValue);
    nulls += ", NULL";
    std::string expr = c.readBack;
    expr.replace(expr.find('%'), 1, name);
    readBack += ", " + expr;
  }
  db.pgExec("CREATE TABLE \"Odd Ta\"\"ble`\" (" + pgColumns + ")");
  db.pgExec("INSERT INTO \"Odd Ta\"\"ble`\" VALUES (" + values + "), (" + nulls + ")");
  db.myExec("CREATE TABLE `odd_ta\"ble``` (" + myColumns + ")");
  // Defaults unlike the formats the copy relies on, as a database or role may set them: the session
  // must pin its own.
  db.pgExec("ALTER DATABASE " + pgQuoteIdent(db.name()) +
            " SET TimeZone = 'America/St_Johns'; ALTER DATABASE " + pgQuoteIdent(db.name()) +
            " SET DateStyle = 'SQL, DMY'; ALTER DATABASE " + pgQuoteIdent(db.name()) +
            " SET IntervalStyle = 'sql_standard'; ALTER DATABASE " + pgQuoteIdent(db.name()) +
            " SET extra_float_digits = -3; ALTER DATABASE " + pgQuoteIdent(db.name()) + " SET bytea_output = 'escape'");
  Connections cnn(db, GetParam());
  // The database's setting reaches the session, which then sets its own.
  ASSERT_EQ(cnn.source.exec("SELECT reset_val FROM pg_settings WHERE name = 'TimeZone'").value(0, 0), "America/St_Johns");
  ASSERT_EQ(cnn.source.exec("SHOW TimeZone").value(0, 0), "UTC");
  FakeWindow w;

  ASSERT_NO_THROW(cnn.copy("Odd Ta\"ble`", 2, w));

  EXPECT_FALSE(cnn.target.inTransaction());
  EXPECT_TRUE(cnn.sourceIdle());
  const std::string from = " FROM `odd_ta\"ble``` WHERE `k_e\"y``` = ";
  const auto row = myRow(db.my(), "SELECT " + readBack + from + "1");
  const auto nullRow = myRow(db.my(), "SELECT " + readBack + from + "2");
  ASSERT_EQ(row.size(), std::size(roundTrip) + 1);
  ASSERT_EQ(nullRow.size(), std::size(roundTrip) + 1);
  for (size_t i = 0; i < std::size(roundTrip); ++i) {
    const RoundTripCase& c = roundTrip[i];
    SCOPED_TRACE(std::string(c.pgType) + " " + c.pgValue);
    EXPECT_EQ(row[i + 1].value_or("NULL"), c.expected);
    EXPECT_FALSE(nullRow[i + 1].has_value());
  }
}

// A value the destination cannot hold exactly ends the table, naming it, the column and the reason.
struct RefusedCase {
  const char* pgType;
  const char* pgValue;
  const char* myType;
  const char* reason;  // part of the description; "|" between alternatives
};

bool mentionsOneOf(const std::string& text, const std::string& alternatives) {
  for (size_t start = 0;;) {
    const size_t bar = alternatives.find('|', start);
    if (text.find(alternatives.substr(start, bar - start)) != std::string::npos) return true;
    if (bar == std::string::npos) return false;
    start = bar + 1;
  }
}

const RefusedCase kRefused[] = {
    {"timestamp", "'infinity'", "datetime(6)", "infinit"},
    {"timestamptz", "'-infinity'", "datetime(6)", "infinit"},
    {"date", "'0044-03-15 BC'", "date", "BC"},
    {"timestamp", "'0001-01-01 00:00:00 BC'", "datetime", "BC"},
    {"double precision", "'NaN'", "double", "NaN"},
    {"real", "'-Infinity'", "float", "infinite"},
    {"numeric", "'NaN'", "decimal(65,30)", "NaN"},
    {"numeric", "1e40", "decimal(65,30)", "Out of range"},
    {"numeric", "0.1234567890123456789012345678901", "decimal(65,30)", "truncated"},
    {"integer", "40000", "smallint", "Out of range"},
    {"text", "'abcd'", "varchar(3)", "too long|truncated"},
    {"text", "'😀'", "varchar(3) CHARACTER SET latin1", "Incorrect string value"},
    {"date", "'10000-01-01'", "date", "Incorrect date|truncated"},
};

TEST_P(RowCopyPaths, RefusedValueEndsTheTableAndRollsBack) {
  QB_REQUIRE_SERVERS();
  for (const RefusedCase& c : kRefused) {
    SCOPED_TRACE(std::string(c.pgType) + " " + c.pgValue);
    ScratchDatabases db;
    PathSetting setting(db, GetParam());
    db.pgExec(std::string("CREATE TABLE t (k integer, bad_col ") + c.pgType + ")");
    db.pgExec(std::string("INSERT INTO t VALUES (1, NULL), (2, ") + c.pgValue + "), (3, NULL)");
    db.myExec(std::string("CREATE TABLE t (k integer, bad_col ") + c.myType + ")");
    Connections cnn(db, GetParam());
    FakeWindow w;
    try {
      cnn.copy("t", 3, w);
      ADD_FAILURE() << "no failure";
    } catch (const DbError& e) {
      EXPECT_NE(e.description().find("Copying table `t`"), std::string::npos) << e.description();
      EXPECT_NE(e.description().find("bad_col"), std::string::npos) << e.description();
      EXPECT_TRUE(mentionsOneOf(e.description(), c.reason)) << e.description();
      // The row is named: by the copy's own check, or by the rows of the server's statement.
      EXPECT_TRUE(mentionsOneOf(e.description(), "row 2:|rows 1 to 3 of the table")) << e.description();
    }
    EXPECT_TRUE(cnn.target.inTransaction());  // left for the handler, after its box
    cnn.rollBack();
    EXPECT_EQ(db.myScalar("SELECT COUNT(*) FROM t"), "0");
    EXPECT_TRUE(cnn.sourceIdle());
  }
}

// A NULL where the destination has NOT NULL, and a source column the destination lacks: the first
// batch fails and nothing stays. An empty source sends no row, so its missing column goes unnoticed.
TEST_P(RowCopyPaths, DestinationThatCannotTakeTheRows) {
  QB_REQUIRE_SERVERS();
  struct Case {
    const char* label;
    const char* myTable;
    const char* rows;  // inserted on the source
    const char* reason;
  };
  const Case cases[] = {
      {"NOT NULL", "CREATE TABLE t (a integer, b integer NOT NULL)", "(1, 1), (2, NULL)", "'b'"},
      {"missing column", "CREATE TABLE t (a integer)", "(1, 1), (2, 2)", "Unknown column 'b'"},
      {"duplicate key", "CREATE TABLE t (a integer PRIMARY KEY, b integer)", "(1, 1), (1, 2)", "Duplicate entry '1'"},
      {"missing column, empty source", "CREATE TABLE t (a integer)", "", ""},
      {"missing table", "SELECT 1", "(1, 1)", "doesn't exist"},
      {"missing table, empty source", "SELECT 1", "", "doesn't exist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDatabases db;
    PathSetting setting(db, GetParam());
    db.pgExec("CREATE TABLE t (a integer, b integer)");
    if (*c.rows) db.pgExec(std::string("INSERT INTO t VALUES ") + c.rows);
    db.myExec(c.myTable);
    Connections cnn(db, GetParam());
    FakeWindow w;
    if (!*c.reason) {
      cnn.path.reset();  // the server cannot prepare a statement naming a missing column: text instead
      EXPECT_NO_THROW(cnn.copy("t", 0, w));
      continue;
    }
    try {
      cnn.copy("t", 2, w);
      ADD_FAILURE() << "no failure";
    } catch (const DbError& e) {
      EXPECT_NE(e.description().find(c.reason), std::string::npos) << e.description();
    }
    cnn.rollBack();
    if (std::string(c.myTable).starts_with("CREATE")) {
      EXPECT_EQ(db.myScalar("SELECT COUNT(*) FROM t"), "0");
    }
    EXPECT_TRUE(cnn.sourceIdle());
  }
}


// A source table without columns (PostgreSQL allows one, with rows) into a destination table that
// has its own: each row becomes a row of the destination's defaults, whatever the session allows.
// Only the text INSERT can send such rows.
TEST_P(RowCopyPaths, ATableWithoutColumnsCopiesItsRows) {
  QB_REQUIRE_SERVERS();
  ScratchDatabases db;
  PathSetting setting(db, GetParam());
  db.pgExec("CREATE TABLE t (); INSERT INTO t SELECT FROM generate_series(1, 120)");
  db.myExec("CREATE TABLE t (id integer AUTO_INCREMENT PRIMARY KEY, note varchar(8) DEFAULT 'x')");
  Connections cnn(db);
  FakeWindow w;

  CopyPath used = CopyPath::LoadData;
  ASSERT_NO_THROW(used = CopyRows(cnn.source, cnn.transaction, copyTableOf(cnn.source, "t"), 120, w, std::nullopt));

  EXPECT_EQ(copyPathName(used), "text-insert");

  EXPECT_EQ(db.myScalar("SELECT CONCAT(COUNT(*), ' ', MAX(id), ' ', MIN(note)) FROM t"), "120 120 x");
  EXPECT_TRUE(cnn.sourceIdle());
}


// The bar follows the share of the listed rows already copied, before every tenth row; values the
// bar cannot take are skipped, and every row is copied whatever the listed count says.
TEST(RowCopy, ProgressEveryTenthRow) {
  QB_REQUIRE_SERVERS();
  struct Case {
    int rows;
    int32_t pTotal;
    std::vector<int> values;
    int yields;
  };
  const Case cases[] = {
      {25, 25, {0, 40, 80}, 3},
      {25, 0, {}, 3},         // nothing listed: every update fails
      {25, 10, {0, 100}, 3},  // more rows than listed: 200 is skipped
      {12, 16, {0, 62}, 2},   // 62.5 rounds to even
      {25, -5, {0}, 3},       // 0 of a negative count is still 0
      {0, 5, {}, 0},          // an empty table moves nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rows) + " rows, " + std::to_string(c.pTotal) + " listed");
    ScratchDatabases db;
    db.pgExec("CREATE TABLE t (n integer); INSERT INTO t SELECT generate_series(1, " + std::to_string(c.rows) + ")");
    db.myExec("CREATE TABLE t (n integer)");
    Connections cnn(db);
    FakeWindow w;
    ASSERT_NO_THROW(cnn.copy("t", c.pTotal, w));
    EXPECT_EQ(w.progressValues, c.values);
    EXPECT_EQ(w.yields, c.yields);
    EXPECT_EQ(db.myScalar("SELECT COUNT(*) FROM t"), std::to_string(c.rows));
  }
}

// A table of `rows` rows whose row `infinityAt` holds a timestamp of infinity.
std::string bigTable(ScratchDatabases& db, int rows, int infinityAt = 0) {
  db.pgExec("CREATE TABLE big (id integer, ts timestamp, note text)");
  db.pgExec("INSERT INTO big SELECT i, CASE WHEN i = " + std::to_string(infinityAt) +
            " THEN 'infinity' ELSE timestamp '2020-01-01' + i * interval '1 minute' END, repeat('x', i % 50) "
            "FROM generate_series(1, " + std::to_string(rows) + ") i");
  db.myExec("CREATE TABLE big (id integer, ts datetime(6), note longtext)");
  return "big";
}

// Many batches are stored before the bad row; the connection stays in step for the rollback.
TEST_P(RowCopyPaths, BadValueDeepInALargeTableLeavesNoRow) {
  QB_REQUIRE_SERVERS();
  ScratchDatabases db;
  PathSetting setting(db, GetParam());
  bigTable(db, 60000, 40000);
  Connections cnn(db, GetParam());
  FakeWindow w;
  try {
    cnn.copy("big", 60000, w);
    ADD_FAILURE() << "no failure";
  } catch (const DbError& e) {
    EXPECT_EQ(e.description(),
              "Copying table `big`: column `ts`, row 40000: 'infinity': an infinite date or time has no MySQL "
              "equivalent");
  }
  EXPECT_EQ(w.progressValues.back(), 67);  // the bar got as far as the bad row
  cnn.rollBack();
  EXPECT_EQ(db.myScalar("SELECT COUNT(*) FROM big"), "0");
  EXPECT_TRUE(cnn.sourceIdle());
  EXPECT_EQ(std::string(cnn.source.exec("SELECT count(*) FROM big").value(0, 0)), "60000");
}

INSTANTIATE_TEST_SUITE_P(, RowCopyPaths,
                         ::testing::Values(CopyPath::LoadData, CopyPath::BulkInsert, CopyPath::PreparedInsert,
                                           CopyPath::TextInsert),
                         pathName);

// Closing the window during a copy: the copy stops at the next yield with its rows pending.
TEST(RowCopy, StopAtAYieldLeavesTheTransactionToTheCaller) {
  QB_REQUIRE_SERVERS();
  ScratchDatabases db;
  bigTable(db, 5000);
  Connections cnn(db);
  FakeWindow w;
  w.onYield = [&] { w.stop = w.yields == 300; };
  EXPECT_THROW(cnn.copy("big", 5000, w), RunStopped);
  EXPECT_TRUE(cnn.target.inTransaction());
  cnn.rollBack();
  EXPECT_EQ(db.myScalar("SELECT COUNT(*) FROM big"), "0");
  EXPECT_TRUE(cnn.sourceIdle());
}

// The destination server drops the connection mid-copy: the copy fails with the driver's own
// text under a number that says the session is gone, and the rollback is no second failure (the
// server discarded the rows with the session).
TEST(RowCopy, DestinationGoneMidCopy) {
  QB_REQUIRE_SERVERS();
  ScratchDatabases db;
  bigTable(db, 20000);
  Connections cnn(db);
  const std::string id = std::to_string(mysql_thread_id(cnn.target.handle()));
  FakeWindow w;
  w.onYield = [&] {
    if (w.yields == 100) db.myExec("KILL " + id);
  };
  try {
    cnn.copy("big", 20000, w);
    ADD_FAILURE() << "no failure";
  } catch (const DbError& e) {
    // Killed, gone away, lost during query; over TLS the cut shows as a TLS error.
    const long driverErrors[] = {1927, 2006, 2013, 2026};
    EXPECT_NE(std::find(std::begin(driverErrors), std::end(driverErrors), e.number()), std::end(driverErrors))
        << e.number() << " " << e.description();
    EXPECT_NE(e.description().find(mysql_error(cnn.target.handle())), std::string::npos) << e.description();
    EXPECT_TRUE(connectionLost(e.number())) << e.number();
  }
  EXPECT_NO_THROW(cnn.rollBack());
  EXPECT_FALSE(cnn.transaction.open());
  EXPECT_EQ(db.myScalar("SELECT COUNT(*) FROM big"), "0");
  EXPECT_TRUE(cnn.sourceIdle());
}

class InsertPaths : public ::testing::TestWithParam<CopyPath> {};

// Under a small packet limit each INSERT path splits the rows over many statements and loses none.
TEST_P(InsertPaths, StayUnderThePacketLimit) {
  QB_REQUIRE_SERVERS();
  ScratchDatabases db;
  PathSetting setting(db, GetParam());
  bigTable(db, 3000);
  test::ServerGlobal packet(db, "max_allowed_packet", "16384");
  Connections cnn(db, GetParam());  // sessions take the global limit when they open
  FakeWindow w;
  ASSERT_NO_THROW(cnn.copy("big", 3000, w));
  EXPECT_EQ(db.myScalar("SELECT CONCAT(COUNT(*), ' ', SUM(id), ' ', SUM(LENGTH(note)), ' ', MAX(ts)) FROM big"),
            cnn.source.exec("SELECT count(*) || ' ' || sum(id) || ' ' || sum(length(note)) || ' ' || "
                            "to_char(max(ts), 'YYYY-MM-DD HH24:MI:SS.US') FROM big")
                .value(0, 0));
}

// A row no statement can carry ends its table before it is sent, naming the row, its size and the
// limit; the connection stays good for the next table.
TEST_P(InsertPaths, RowOverThePacketLimitEndsTheTableWithTheConnectionIntact) {
  QB_REQUIRE_SERVERS();
  ScratchDatabases db;
  PathSetting setting(db, GetParam());
  db.pgExec("CREATE TABLE t (id integer, note text); "
            "INSERT INTO t SELECT i, CASE WHEN i = 7 THEN repeat('y', 20000) ELSE 'small' END "
            "FROM generate_series(1, 10) i; CREATE TABLE u (n integer); INSERT INTO u VALUES (1), (2)");
  db.myExec("CREATE TABLE t (id integer, note longtext); CREATE TABLE u (n integer)");
  test::ServerGlobal packet(db, "max_allowed_packet", "16384");
  Connections cnn(db, GetParam());
  FakeWindow w;
  try {
    cnn.copy("t", 10, w);
    ADD_FAILURE() << "no failure";
  } catch (const DbError& e) {
    EXPECT_EQ(e.number(), 1153);
    EXPECT_TRUE(e.description().starts_with("Copying table `t`: row 7 needs 2")) << e.description();
    EXPECT_TRUE(e.description().ends_with(" bytes, more than the destination's max_allowed_packet of 16384 bytes"))
        << e.description();
  }
  cnn.rollBack();
  EXPECT_EQ(db.myScalar("SELECT COUNT(*) FROM t"), "0");
  EXPECT_TRUE(cnn.sourceIdle());
  ASSERT_NO_THROW(cnn.copy("u", 2, w));
  EXPECT_EQ(db.myScalar("SELECT GROUP_CONCAT(n ORDER BY n) FROM u"), "1,2");
}

// A table whose values pass the size over which a value leaves the COPY stream: bytes of every value,
// text with escapes and characters of several bytes, text whose pieces (of 1 MiB) end inside a
// character, JSON, beside small, empty and NULL values.
void largeValuesTable(ScratchDatabases& db) {
  db.pgExec(
      "CREATE TABLE t (id integer PRIMARY KEY, b bytea, tx text, v varchar, j json, jb jsonb, d double precision); "
      "CREATE TEMP VIEW noise AS SELECT string_agg(sha256(int4send(i)), ''::bytea) AS bytes, "
      "string_agg(md5(i::text) || E'\\t\t\n\u00e9\U0001F600\\\\', '') AS text, "
      "'[' || string_agg('\"' || md5(i::text) || '\"', ',') || ']' AS doc FROM generate_series(1, 100000) i; "
      "INSERT INTO t SELECT 1, '\\x00ff', 'small', 'v', '[1]', '{\"a\": 1}', 1.5; "
      "INSERT INTO t SELECT 2, bytes, text, repeat('\u20ac', 1200000) || E'a\\b\tc\n', doc::json, doc::jsonb, 2.5 "
      "FROM noise; "
      "INSERT INTO t SELECT 3, bytes || bytes, NULL, '', NULL, NULL, NULL FROM noise; "
      "INSERT INTO t SELECT 4, '', text, NULL, NULL, NULL, 4 FROM noise; "
      "INSERT INTO t VALUES (5, NULL, NULL, NULL, NULL, NULL, NULL)");
}

// Every value by its length and SHA-256, by id, as the source holds them now.
std::string pgLargeValues(PgConnection& pg) {
  return std::string(
      pg.exec("SELECT string_agg(concat_ws(' ', id, length(b), encode(sha256(b), 'hex'), "
              "octet_length(tx), encode(sha256(convert_to(tx, 'UTF8')), 'hex'), "
              "octet_length(v), encode(sha256(convert_to(v, 'UTF8')), 'hex'), "
              "encode(sha256(convert_to(j::text, 'UTF8')), 'hex'), "
              "encode(sha256(convert_to(jb::text, 'UTF8')), 'hex'), d), "
              "'; ' ORDER BY id) FROM t")
          .value(0, 0));
}

std::string myLargeValues(ScratchDatabases& db) {
  return db.myScalar(
      "SELECT GROUP_CONCAT(CONCAT_WS(' ', id, LENGTH(b), SHA2(b, 256), LENGTH(tx), SHA2(tx, 256), LENGTH(v), "
      "SHA2(v, 256), SHA2(j, 256), SHA2(jb, 256), d) ORDER BY id SEPARATOR '; ') FROM t");
}

constexpr const char* kLargeValuesTarget =
    "CREATE TABLE t (id integer PRIMARY KEY, b longblob, tx longtext, v longtext, j longtext, jb longtext, d double) "
    "CHARACTER SET utf8mb4";

// Large values arrive byte for byte whatever the path, at the copy's snapshot when it has one: a
// writer that changes and deletes their rows after the snapshot changes nothing of the copy.
TEST_P(RowCopyPaths, LargeValuesArriveIntact) {
  QB_REQUIRE_SERVERS();
  for (const bool atSnapshot : {false, true}) {
    SCOPED_TRACE(atSnapshot ? "at a snapshot, under a writer" : "without a snapshot");
    ScratchDatabases db;
    PathSetting setting(db, GetParam());
    largeValuesTable(db);
    db.myExec(kLargeValuesTarget);
    Connections cnn(db, GetParam());
    const std::string before = pgLargeValues(cnn.source);
    PgConnection exporter = cnn.source.sibling();
    if (atSnapshot) {
      exporter.exec("BEGIN ISOLATION LEVEL REPEATABLE READ");
      cnn.source.readAtSnapshot(std::string(exporter.exec("SELECT pg_export_snapshot()").value(0, 0)));
      db.pgExec("UPDATE t SET b = b || '\\x01', tx = tx || 'z' WHERE id = 2; DELETE FROM t WHERE id = 3");
    }
    FakeWindow w;
    ASSERT_NO_THROW(cnn.copy("t", 5, w));
    EXPECT_EQ(myLargeValues(db), before);
    if (!atSnapshot) {
      EXPECT_TRUE(cnn.sourceIdle());
      continue;
    }
    // The snapshot's transaction stays for the next table, which finds it open.
    EXPECT_EQ(PQtransactionStatus(cnn.source.handle()), PQTRANS_INTRANS);
    db.myExec("DELETE FROM t");
    ASSERT_NO_THROW(cnn.copy("t", 5, w));
    EXPECT_EQ(myLargeValues(db), before);
    EXPECT_EQ(PQtransactionStatus(cnn.source.handle()), PQTRANS_INTRANS);
    cnn.source.readAtSnapshot(std::nullopt);
  }
}

// A row with a large value that cannot be stored ends the table, naming the column and the row by its
// key, and leaves both connections in step for the next table.
TEST_P(RowCopyPaths, RefusedRowWithALargeValue) {
  QB_REQUIRE_SERVERS();
  struct Case {
    const char* label;
    const char* pgChange;  // on the source's one row of large values, id 2
    const char* myTable;
    const char* column;
    const char* reason;  // "|" between alternatives
    const char* row;
  };
  const Case cases[] = {
      {"value too long for its column", "",
       "CREATE TABLE t (id integer, b blob, tx longtext, v longtext, j longtext, jb longtext, d double)", "'b'",
       "too long|truncated", "row id = 2"},
      {"text the column's character set lacks", "",
       "CREATE TABLE t (id integer, b longblob, tx longtext CHARACTER SET latin1, v longtext, j longtext, "
       "jb longtext, d double)",
       "`tx`", "Incorrect string value", "row id = 2"},
      {"NULL into NOT NULL", "UPDATE t SET tx = NULL",
       "CREATE TABLE t (id integer, b longblob, tx longtext NOT NULL, v longtext, j longtext, jb longtext, d double)",
       "'tx'", "null|NULL", "row id = 2"},
      {"a small value the copy refuses", "INSERT INTO t (id, b, d) SELECT 3, b, 'NaN' FROM t", kLargeValuesTarget,
       "`d`", "NaN", "row id = 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDatabases db;
    PathSetting setting(db, GetParam());
    largeValuesTable(db);
    db.pgExec("DELETE FROM t WHERE id <> 2; CREATE TABLE u (n integer); INSERT INTO u VALUES (1), (2)");
    if (*c.pgChange) db.pgExec(c.pgChange);
    db.myExec(std::string(c.myTable) + "; CREATE TABLE u (n integer)");
    Connections cnn(db, GetParam());
    FakeWindow w;
    try {
      cnn.copy("t", 2, w);
      ADD_FAILURE() << "no failure";
    } catch (const DbError& e) {
      EXPECT_NE(e.description().find("Copying table `t`"), std::string::npos) << e.description();
      EXPECT_NE(e.description().find(c.column), std::string::npos) << e.description();
      EXPECT_TRUE(mentionsOneOf(e.description(), c.reason)) << e.description();
      EXPECT_NE(e.description().find(c.row), std::string::npos) << e.description();
    }
    cnn.rollBack();
    EXPECT_EQ(db.myScalar("SELECT COUNT(*) FROM t"), "0");
    EXPECT_TRUE(cnn.sourceIdle());
    ASSERT_NO_THROW(cnn.copy("u", 2, w));
    EXPECT_EQ(db.myScalar("SELECT GROUP_CONCAT(n ORDER BY n) FROM u"), "1,2");
  }
}

// A partitioned table's rows with large values are found again in their own partitions, where
// the same row address stands for another row in each.
TEST(RowCopy, LargeValuesOfAPartitionedTable) {
  QB_REQUIRE_SERVERS();
  ScratchDatabases db;
  db.pgExec("CREATE TABLE p (id integer, t text) PARTITION BY RANGE (id); "
            "CREATE TABLE p_a PARTITION OF p FOR VALUES FROM (0) TO (10); "
            "CREATE TABLE p_b PARTITION OF p FOR VALUES FROM (10) TO (20); "
            "INSERT INTO p SELECT 1, repeat(md5('a'), 60000); INSERT INTO p SELECT 11, repeat(md5('b'), 60000)");
  db.myExec("CREATE TABLE p (id integer, t longtext)");
  Connections cnn(db);
  FakeWindow w;
  ASSERT_NO_THROW(cnn.copy("p", 2, w));
  EXPECT_EQ(db.myScalar("SELECT GROUP_CONCAT(id, ' ', SHA2(t, 256) ORDER BY id SEPARATOR '; ') FROM p"),
            cnn.source.exec("SELECT string_agg(id || ' ' || encode(sha256(convert_to(t, 'UTF8')), 'hex'), '; ' "
                            "ORDER BY id) FROM p")
                .value(0, 0));
}

// A large value over the packet limit ends the table before it is sent, as any other row does.
TEST_P(InsertPaths, LargeValueOverThePacketLimit) {
  QB_REQUIRE_SERVERS();
  ScratchDatabases db;
  PathSetting setting(db, GetParam());
  largeValuesTable(db);
  db.myExec(kLargeValuesTarget);
  test::ServerGlobal packet(db, "max_allowed_packet", "2097152");
  Connections cnn(db, GetParam());
  FakeWindow w;
  try {
    cnn.copy("t", 5, w);
    ADD_FAILURE() << "no failure";
  } catch (const DbError& e) {
    EXPECT_EQ(e.number(), 1153);
    EXPECT_TRUE(e.description().starts_with("Copying table `t`: row id = 2 needs ")) << e.description();
    EXPECT_TRUE(e.description().ends_with(" bytes, more than the destination's max_allowed_packet of 2097152 bytes"))
        << e.description();
  }
  cnn.rollBack();
  EXPECT_EQ(db.myScalar("SELECT COUNT(*) FROM t"), "0");
  EXPECT_TRUE(cnn.sourceIdle());
}

INSTANTIATE_TEST_SUITE_P(, InsertPaths,
                         ::testing::Values(CopyPath::BulkInsert, CopyPath::PreparedInsert, CopyPath::TextInsert),
                         pathName);

}  // namespace
}  // namespace qb
