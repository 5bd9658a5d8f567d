#include <gtest/gtest.h>

#include "window/run.h"
#include "db/connection_string.h"
#include "support/accounts.h"
#include "support/fake_port.h"
#include "support/scoped_env.h"
#include "support/server_global.h"
#include "support/servers.h"

namespace qb {
namespace {

using test::FakeWindow;
using test::ScratchDatabases;

std::string myColumns(ScratchDatabases& db, const std::string& table) {
  return db.myScalar(
      "SELECT GROUP_CONCAT(column_name ORDER BY ordinal_position SEPARATOR ',') FROM information_schema.columns "
      "WHERE table_schema = DATABASE() AND table_name = '" + table + "'");
}

using Connections = test::WindowConnections;

FakeWindow windowWithoutCopy() {
  FakeWindow w;
  w.copy = false;
  return w;
}

struct EraseCase {
  const char* label;
  bool schema, erase, destinationExists;
  const char* boxTitle;   // "" for no box
  const char* boxText;    // a part of the box's text
  const char* status;
  const char* columns;    // destination columns afterwards ("NULL": no table)
  const char* rows;       // destination rows afterwards
  bool indexWritten;
};

const EraseCase kEraseCases[] = {
    {"drop of an absent table is ignored", true, true, false, "", "", "Ok!", "id,v", "0", true},
    {"drop then create anew", true, true, true, "", "", "Ok!", "id,v", "0", true},
    {"delete without create keeps the table and empties it", false, true, true, "", "", "Ok!", "old_col", "0", true},
    // A table that cannot be emptied fails: its copy would otherwise meet the rows it kept.
    {"delete of an absent table fails it", false, true, false, "Error 1146", "t' doesn't exist", "Error 1146", "NULL",
     "NULL", false},
    {"create of an existing table fails", true, false, true, "Error 1050", "Table 't' already exists", "Error 1050",
     "old_col", "2", false},
    {"neither leaves the table alone", false, false, true, "", "", "Ok!", "old_col", "2", true},
};

TEST(ConversionRun, EraseAndSchemaCheckBoxes) {
  QB_REQUIRE_SERVERS();
  for (const EraseCase& c : kEraseCases) {
    SCOPED_TRACE(c.label);
    ScratchDatabases db;
    db.pgExec("CREATE TABLE t (id integer PRIMARY KEY, v varchar(10)); CREATE INDEX t_v ON t (v); "
              "CREATE TABLE u (n integer)");
    if (c.destinationExists) db.myExec("CREATE TABLE t (old_col int); INSERT INTO t VALUES (1), (2)");
    // The table after the failing one, there to be emptied.
    if (c.erase && !c.schema) db.myExec("CREATE TABLE u (n integer)");
    Connections cnn(db);
    FakeWindow w = windowWithoutCopy();
    w.schema = c.schema;
    w.erase = c.erase;
    w.addListedRow("t", 0);
    w.addListedRow("u", 0);

    ProcessTables(cnn.source, cnn.target, w);

    if (*c.boxTitle) {
      ASSERT_EQ(w.boxes.size(), 1u);
      EXPECT_EQ(w.boxes[0].title, c.boxTitle);
      EXPECT_NE(w.boxes[0].text.find(c.boxText), std::string::npos) << w.boxes[0].text;
      EXPECT_EQ(w.boxes[0].icon, MessageIcon::Exclamation);
    } else {
      EXPECT_TRUE(w.boxes.empty()) << w.boxes[0].title << ": " << w.boxes[0].text;
    }
    EXPECT_EQ(w.rows[0].status, c.status);
    EXPECT_EQ(w.rows[1].status, "Ok!");  // the run goes on after a handled failure
    EXPECT_EQ(myColumns(db, "t"), c.columns);
    EXPECT_EQ(db.myScalar("SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = DATABASE() "
                          "AND table_name = 't'") == "1"
                  ? db.myScalar("SELECT COUNT(*) FROM t")
                  : std::string("NULL"),
              c.rows);
    EXPECT_EQ(myColumns(db, "u"), c.schema || c.erase ? "n" : "NULL");
    EXPECT_EQ(w.txtIndexes, c.indexWritten ? "CREATE  INDEX `t_t_v_ndx` ON `t` (`v`);\r\n" : "");
    // Both scripts reach the area, the failed one included.
    EXPECT_EQ(w.txtData,
              "\r\nCREATE TABLE `t` ( \r\n `id` integer NOT NULL ,\r\n `v` varchar(10) NULL,\r\n"
              " PRIMARY KEY (`id`)) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE utf8mb4_nopad_bin;\r\n"
              "\r\nCREATE TABLE `u` ( \r\n `n` integer NULL) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE "
              "utf8mb4_nopad_bin;\r\n");
    EXPECT_EQ(w.progressValues, (std::vector<int>{0, 0}));
    EXPECT_FALSE(cnn.target.inTransaction());
  }
}

TEST(ConversionRun, UnselectedRowsKeepTheirStatusAndTildeRowsReadSkipped) {
  QB_REQUIRE_SERVERS();
  ScratchDatabases db;
  db.pgExec(R"(CREATE TABLE "~tmp" (a integer); CREATE TABLE skipped (a integer);
               CREATE TABLE "Order Details" ("Line No" integer))");
  Connections cnn(db);
  FakeWindow w = windowWithoutCopy();
  w.rows = {{"~tmp", 0, "earlier", true}, {"skipped", 0, "before", false}, {"Order Details", 0, "", true}};

  ProcessTables(cnn.source, cnn.target, w);

  EXPECT_EQ(w.rows[0].status, "Skipped");
  EXPECT_EQ(w.rows[1].status, "before");
  EXPECT_TRUE(w.boxes.empty());
  EXPECT_EQ(w.rows[2].status, "Ok!");
  EXPECT_EQ(w.txtData,
            "\r\nCREATE TABLE `order_details` ( \r\n `line_no` integer NULL) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 "
            "COLLATE utf8mb4_nopad_bin;\r\n");
  EXPECT_EQ(db.myScalar("SELECT GROUP_CONCAT(table_name) FROM information_schema.tables "
                        "WHERE table_schema = DATABASE()"),
            "order_details");
  EXPECT_EQ(w.yields, 1);
}

// The run asks for its next row only once a table is done, so a selection changed during a table's
// yields holds for the rows after it.
TEST(ConversionRun, SelectionsChangedDuringATableHoldForTheRowsAfterIt) {
  QB_REQUIRE_SERVERS();
  ScratchDatabases db;
  db.pgExec("CREATE TABLE t (a integer); CREATE TABLE u (a integer); CREATE TABLE v (a integer)");
  Connections cnn(db);
  FakeWindow w = windowWithoutCopy();
  w.rows = {{"t", 0, "", true}, {"u", 0, "", false}, {"v", 0, "", true}};
  w.onYield = [&] {
    w.rows[1].selected = true;
    w.rows[2].selected = false;
  };

  ProcessTables(cnn.source, cnn.target, w);

  EXPECT_EQ(w.rows[0].status, "Ok!");
  EXPECT_EQ(w.rows[1].status, "Ok!");
  EXPECT_EQ(w.rows[2].status, "");
  EXPECT_EQ(myColumns(db, "u"), "a");
  EXPECT_EQ(myColumns(db, "v"), "NULL");
}

// "FOO:BAR", "Foo Bar" and foo_bar all become foo_bar: with Drop/Delete each would drop the one before.
TEST(ConversionRun, ALaterTableWhoseDestinationNameIsTakenFailsAndLeavesTheEarlierOneAlone) {
  QB_REQUIRE_SERVERS();
  ScratchDatabases db;
  db.pgExec(R"(CREATE TABLE "FOO:BAR" (id integer PRIMARY KEY, src text); INSERT INTO "FOO:BAR" VALUES (1, 'colon');
               CREATE TABLE "Foo Bar" (id integer PRIMARY KEY, src text); INSERT INTO "Foo Bar" VALUES (1, 'blank'), (2, 'blank');
               CREATE TABLE foo_bar (id integer PRIMARY KEY, src text); INSERT INTO foo_bar VALUES (1, 'plain'), (2, 'plain'), (3, 'plain');
               CREATE TABLE other (n integer); INSERT INTO other VALUES (9))");
  Connections cnn(db);
  FakeWindow w;
  w.erase = true;
  w.addListedRow("FOO:BAR", 1);
  w.addListedRow("Foo Bar", 2);
  w.addListedRow("other", 1);
  w.addListedRow("foo_bar", 3);

  ProcessTables(cnn.source, cnn.target, w);

  EXPECT_EQ(db.myScalar("SELECT GROUP_CONCAT(CONCAT(id, src) ORDER BY id) FROM foo_bar"), "1colon");
  EXPECT_EQ(db.myScalar("SELECT GROUP_CONCAT(n) FROM other"), "9") << "the run goes on past a taken name";
  ASSERT_EQ(w.boxes.size(), 2u);
  const char* later[] = {"Foo Bar", "foo_bar"};
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(later[i]);
    EXPECT_EQ(w.boxes[i].title, "Error 3367");
    EXPECT_EQ(w.boxes[i].icon, MessageIcon::Exclamation);
    EXPECT_NE(w.boxes[i].text.find(std::string("\"") + later[i] + "\""), std::string::npos) << w.boxes[i].text;
    EXPECT_NE(w.boxes[i].text.find("\"FOO:BAR\""), std::string::npos) << w.boxes[i].text;
    EXPECT_NE(w.boxes[i].text.find("`foo_bar`"), std::string::npos) << w.boxes[i].text;
  }
  EXPECT_EQ(w.rows[0].status, "Ok!");
  EXPECT_EQ(w.rows[1].status, "Error 3367");
  EXPECT_EQ(w.rows[2].status, "Ok!");
  EXPECT_EQ(w.rows[3].status, "Error 3367");
  // The owner's only index is its primary key's, which its table script made; the others write none.
  EXPECT_EQ(w.txtIndexes, "");
}

struct SchemaFailureCase {
  const char* label;
  const char* privileges;    // of the destination account the run uses
  bool addColumns, erase;
  const char* existing;      // destination table before the run, "" for none
  const char* title;         // of the one box, "" for none
  const char* columnsAfter;  // of the destination table ("NULL": no table)
};

// A key the server refuses after CREATE TABLE went through (here: no right to ALTER) must not leave
// an empty table without its key behind; a table that was there before the run is not this run's.
TEST(ConversionRun, ATableCreatedByTheRunIsDroppedWhenItsScriptFailsLater) {
  QB_REQUIRE_SERVERS();
  const SchemaFailureCase cases[] = {
      // The key sits inside CREATE TABLE: no right to ALTER is needed, and no empty keyless table is left.
      {"created with its key without ALTER", "CREATE, DROP, SELECT, INSERT", false, false, "", "", "id,v"},
      {"dropped, created anew with its key without ALTER", "CREATE, DROP, SELECT, INSERT", false, true,
       "CREATE TABLE t (old_col int)", "", "id,v"},
      {"create refused: the table there stays", "ALL PRIVILEGES", false, false, "CREATE TABLE t (old_col int)",
       "Error 1050", "old_col"},
      // The column added before the refused one goes again: the table is left as it was found.
      {"added columns, then one refused: the table is as it was", "ALL PRIVILEGES", true, false,
       "CREATE TABLE t (v int)", "Error 1060", "v"},
  };
  for (const SchemaFailureCase& c : cases) {
    SCOPED_TRACE(c.label);
    ScratchDatabases db;
    db.pgExec("CREATE TABLE t (id integer PRIMARY KEY, v varchar(10)); INSERT INTO t VALUES (1, 'a');"
              "CREATE TABLE u (n integer); INSERT INTO u VALUES (5)");
    if (*c.existing) db.myExec(c.existing);
    const std::string password = "schema-phase";
    test::MyUser user(db, db.name() + "_sp", password, c.privileges);
    ConnectionBoxes boxes = db.myBoxes();
    boxes.user = user.name();
    boxes.password = password;
    PgConnection source;
    source.open(buildSourceString(db.pgBoxes()));
    MyConnection target;
    target.open(buildTargetString(boxes));
    FakeWindow w;
    w.addColumns = c.addColumns;
    w.erase = c.erase;
    w.addListedRow("t", 1);
    if (!c.addColumns) w.addListedRow("u", 1);

    ProcessTables(source, target, w);

    if (*c.title == '\0') {
      EXPECT_TRUE(w.boxes.empty()) << w.boxes[0].title << ": " << w.boxes[0].text;
      EXPECT_EQ(w.rows[0].status, "Ok!");
    } else {
      ASSERT_EQ(w.boxes.size(), 1u) << (w.boxes.empty() ? "" : w.boxes[1].title);
      EXPECT_EQ(w.boxes[0].title, c.title) << w.boxes[0].text;
      EXPECT_EQ(w.rows[0].status, c.title);
    }
    EXPECT_EQ(myColumns(db, "t"), c.columnsAfter);
    if (!c.addColumns) {
      EXPECT_EQ(db.myScalar("SELECT GROUP_CONCAT(n) FROM u"), "5") << "the run goes on";
    }
  }
}

TEST(ConversionRun, AddColumnModeAddsToTheExistingTable) {
  QB_REQUIRE_SERVERS();
  ScratchDatabases db;
  db.pgExec(R"(CREATE TABLE "Stock" ("Item Id" integer PRIMARY KEY, qty smallint DEFAULT 0); CREATE TABLE "Nothing" ())");
  db.myExec("CREATE TABLE stock (existing_col int); CREATE TABLE nothing (existing_col int)");
  Connections cnn(db);
  FakeWindow w = windowWithoutCopy();
  w.addColumns = true;
  w.addListedRow("Stock", 0);
  w.addListedRow("Nothing", 0);

  ProcessTables(cnn.source, cnn.target, w);

  EXPECT_TRUE(w.boxes.empty()) << w.boxes[0].title << ": " << w.boxes[0].text;
  EXPECT_EQ(w.rows[0].status, "Ok!");
  // A source table without columns has nothing to add: its empty script is not sent.
  EXPECT_EQ(w.rows[1].status, "Ok!");
  EXPECT_EQ(myColumns(db, "stock"), "existing_col,item_id,qty");
  EXPECT_EQ(myColumns(db, "nothing"), "existing_col");
}

struct CountCase {
  const char* label;
  std::optional<int64_t> count;
  const char* title;
  const char* text;
};

// A row the listing could not count stays listed without its count; selected by hand, it ends the run.
TEST(ConversionRun, UnreadableRowCountEndsTheRun) {
  QB_REQUIRE_SERVERS();
  const CountCase cases[] = {
      {"no count", std::nullopt, "Error 13", "Type mismatch"},
      {"past the bar's range", 2147483648LL, "Error 6", "Overflow"},
      {"below it", -2147483649LL, "Error 6", "Overflow"},
  };
  ScratchDatabases db;
  db.pgExec("CREATE TABLE t (a integer); CREATE TABLE u (a integer)");
  Connections cnn(db);
  for (const CountCase& c : cases) {
    SCOPED_TRACE(c.label);
    FakeWindow w = windowWithoutCopy();
    w.rows = {{"u", 0, "", true}, {"t", c.count, "", true}, {"u", 0, "", true}};

    RunConversion(cnn.source, cnn.target, w);

    ASSERT_EQ(w.boxes.size(), 1u);
    EXPECT_EQ(w.boxes[0].title, c.title);
    EXPECT_EQ(w.boxes[0].text, c.text);
    EXPECT_EQ(w.boxes[0].icon, MessageIcon::Exclamation);
    EXPECT_EQ(w.rows[0].status, "Ok!");
    EXPECT_EQ(w.rows[1].status, "Processing...");
    EXPECT_EQ(w.rows[2].status, "");
    EXPECT_EQ(w.pointers, (std::vector<Pointer>{Pointer::Hourglass, Pointer::Default}));
    db.myExec("DROP TABLE IF EXISTS u");
  }
}

// Connections closed under a list that stayed (a further listing whose servers could not be
// reached): one box says which side is not connected and what connects it; no row is marked.
TEST(ConversionRun, ClosedConnectionsAreSaidOnceAndNoRowIsMarked) {
  QB_REQUIRE_SERVERS();
  ScratchDatabases db;
  struct Case {
    bool sourceOpen, targetOpen;
    const char* text;
  } cases[] = {
      {false, false, "Neither server is connected: \"1:List Tables\" connects to both servers and lists the tables."},
      {true, false, "The destination is not connected: \"1:List Tables\" connects to both servers and lists the tables."},
      {false, true, "The source is not connected: \"1:List Tables\" connects to both servers and lists the tables."},
  };
  for (const Case& c : cases) {
    PgConnection source;
    MyConnection target;
    if (c.sourceOpen) source.open(buildSourceString(db.pgBoxes()));
    if (c.targetOpen) target.open(buildTargetString(db.myBoxes()));
    FakeWindow w;
    w.addListedRow("a", 5);
    w.rows.push_back({"skipped", 1, "was", false});
    w.addListedRow("b", std::nullopt);

    RunConversion(source, target, w);

    ASSERT_EQ(w.boxes.size(), 1u);
    EXPECT_EQ(w.boxes[0].text, c.text);
    EXPECT_EQ(w.boxes[0].title, "Quillbridge");
    EXPECT_EQ(w.boxes[0].icon, MessageIcon::Exclamation);
    EXPECT_EQ(w.rows[0].status, "");
    EXPECT_EQ(w.rows[1].status, "was");
    EXPECT_EQ(w.rows[2].status, "");
    EXPECT_TRUE(w.pointers.empty());
  }
}

TEST(ConversionRun, NothingToConvertShowsDoneAtOnce) {
  // No server: nothing may be touched.
  PgConnection source;
  MyConnection target;
  for (bool withUnselectedRow : {false, true}) {
    FakeWindow w;
    if (withUnselectedRow) w.rows = {{"t", 5, "was", false}};

    RunConversion(source, target, w);

    ASSERT_EQ(w.boxes.size(), 1u);
    EXPECT_EQ(w.boxes[0].text, "Done");
    EXPECT_EQ(w.boxes[0].title, "Quillbridge");
    EXPECT_EQ(w.boxes[0].icon, MessageIcon::Information);
    EXPECT_EQ(w.pointers, (std::vector<Pointer>{Pointer::Hourglass, Pointer::Default}));
    if (withUnselectedRow) {
      EXPECT_EQ(w.rows[0].status, "was");
    }
    EXPECT_EQ(w.txtData, "");
  }
}

TEST(ConversionRun, CopyFailureIsShownBeforeTheRollback) {
  QB_REQUIRE_SERVERS();
  ScratchDatabases db;
  db.pgExec("CREATE TABLE t (id integer, v varchar(10)); INSERT INTO t SELECT g, 'abc' FROM generate_series(1, 25) g;"
            "CREATE TABLE u (n integer); INSERT INTO u VALUES (7)");
  // The destination's column is too narrow for the source's values.
  db.myExec("CREATE TABLE t (id int, v varchar(1)) ENGINE=InnoDB; CREATE TABLE u (n int)");
  Connections cnn(db);
  FakeWindow w;
  w.schema = false;
  w.addListedRow("t", 25);
  w.addListedRow("u", 1);
  bool openWhileBoxShown = false;
  w.onBox = [&](const FakeWindow::Box&) { openWhileBoxShown = cnn.target.inTransaction(); };

  ProcessTables(cnn.source, cnn.target, w);

  ASSERT_EQ(w.boxes.size(), 1u);
  EXPECT_TRUE(openWhileBoxShown);
  EXPECT_FALSE(cnn.target.inTransaction());
  EXPECT_EQ(w.rows[0].status, w.boxes[0].title);
  EXPECT_EQ(w.rows[1].status, "Ok!");
  EXPECT_EQ(db.myScalar("SELECT COUNT(*) FROM t"), "0");
  EXPECT_EQ(db.myScalar("SELECT GROUP_CONCAT(n) FROM u"), "7");
  // No index statement for the failed table; the bar is back at 0 after each table.
  EXPECT_EQ(w.txtIndexes, "");
  EXPECT_EQ(w.progress, 0);
}

// The destination goes away between two tables (while the first one's failure is on screen): the
// first table's rollback is no second failure, the next table fails with the lost connection's
// error without a box of its own, and the run ends with that error's one box instead of "Done".
TEST(ConversionRun, DestinationLostBetweenTablesEndsTheRunWithItsBox) {
  QB_REQUIRE_SERVERS();
  ScratchDatabases db;
  db.pgExec("CREATE TABLE t (v varchar(10)); INSERT INTO t VALUES ('abc'); CREATE TABLE u (n integer)");
  db.myExec("CREATE TABLE t (v varchar(1)) ENGINE=InnoDB");
  Connections cnn(db);
  MyResult id = cnn.target.query("SELECT CONNECTION_ID()");
  std::vector<std::optional<std::string>> row;
  ASSERT_TRUE(id.next(row));
  FakeWindow w;
  w.schema = false;
  w.addListedRow("t", 1);
  w.addListedRow("u", 0);
  w.addListedRow("~tmp", 0);
  w.addListedRow("v", 0);
  w.onBox = [&](const FakeWindow::Box&) {
    if (w.boxes.size() == 1) db.myExec("KILL " + *row[0]);
  };

  RunConversion(cnn.source, cnn.target, w);

  ASSERT_EQ(w.boxes.size(), 2u);
  EXPECT_EQ(w.boxes[0].title, "Error 1265");  // the value too long for varchar(1)
  const std::string lost = w.boxes[1].title;
  ASSERT_TRUE(lost.starts_with("Error "));
  EXPECT_TRUE(connectionLost(std::stol(lost.substr(6)))) << lost << ": " << w.boxes[1].text;
  EXPECT_EQ(w.boxes[1].icon, MessageIcon::Exclamation);
  std::vector<std::string> statuses;
  for (const auto& r : w.rows) statuses.push_back(r.status);
  EXPECT_EQ(statuses, (std::vector<std::string>{"Error 1265", lost, "Skipped", lost}));
  EXPECT_EQ(w.progress, 0);
  EXPECT_EQ(w.pointers, (std::vector<Pointer>{Pointer::Hourglass, Pointer::Default}));
  EXPECT_EQ(db.myScalar("SELECT COUNT(*) FROM t"), "0");
}

TEST(ConversionRun, StopRequestedDuringTheCopyRollsItBack) {
  QB_REQUIRE_SERVERS();
  ScratchDatabases db;
  db.pgExec("CREATE TABLE t (id integer); INSERT INTO t SELECT generate_series(1, 25)");
  Connections cnn(db);
  FakeWindow w;
  w.addListedRow("t", 25);
  // The first yield follows the script; the copy's yields come before rows 1, 11 and 21.
  w.onYield = [&] { w.stop = w.yields == 3; };

  EXPECT_THROW(ProcessTables(cnn.source, cnn.target, w), RunStopped);
  EXPECT_FALSE(cnn.target.inTransaction());
  EXPECT_EQ(db.myScalar("SELECT COUNT(*) FROM t"), "0");
  EXPECT_EQ(w.rows[0].status, "Processing...");
}

TEST(ConversionRun, StopRequestedAtTheYieldEndsTheRunQuietly) {
  QB_REQUIRE_SERVERS();
  ScratchDatabases db;
  db.pgExec("CREATE TABLE t (a integer); CREATE TABLE u (a integer)");
  Connections cnn(db);
  FakeWindow w = windowWithoutCopy();
  w.addListedRow("t", 0);
  w.addListedRow("u", 0);
  w.onYield = [&] { w.stop = true; };

  EXPECT_THROW(ProcessTables(cnn.source, cnn.target, w), RunStopped);
  EXPECT_EQ(w.rows[0].status, "Processing...");
  EXPECT_EQ(w.rows[1].status, "");
  EXPECT_EQ(myColumns(db, "t"), "NULL");

  FakeWindow again = windowWithoutCopy();
  again.addListedRow("t", 0);
  again.onYield = [&] { again.stop = true; };
  RunConversion(cnn.source, cnn.target, again);
  EXPECT_TRUE(again.boxes.empty());
  EXPECT_EQ(again.pointers, (std::vector<Pointer>{Pointer::Hourglass, Pointer::Default}));
  EXPECT_FALSE(cnn.target.inTransaction());
}

// The window's box names a refused value's row by the table's key, as the user finds it in the source.
TEST(ConversionRun, ARefusedValuesBoxNamesItsRowByKey) {
  QB_REQUIRE_SERVERS();
  ScratchDatabases db;
  db.pgExec("CREATE TABLE t (code text, n integer, d date, PRIMARY KEY (n, code)); "
            "INSERT INTO t VALUES ('a', 1, '2024-01-01'), ('b', 2, 'infinity')");
  Connections cnn(db);
  FakeWindow w;
  w.addListedRow("t", 2);

  RunConversion(cnn.source, cnn.target, w);

  ASSERT_EQ(w.boxes.size(), 2u);
  EXPECT_EQ(w.boxes[0].title, "Error 6");
  EXPECT_EQ(w.boxes[0].text,
            "Copying table `t`: column `d`, row (n, code) = (2, b): 'infinity': an infinite date or time has no MySQL "
            "equivalent");
  EXPECT_EQ(w.rows[0].status, "Error 6");
}

// Where the destination refuses LOCAL INFILE, a row larger than its packet limit fails its own table
// with a box naming the row, its size and the limit; the connection stays and the run goes on.
TEST(ConversionRun, RowOverThePacketLimitFailsOnlyItsTable) {
  QB_REQUIRE_SERVERS();
  for (const char* dialect : {"mariadb", "mysql8"}) {
    SCOPED_TRACE(dialect);
    ScratchDatabases db;
    db.pgExec("CREATE TABLE t (id integer PRIMARY KEY, note text); "
              "INSERT INTO t SELECT i, CASE WHEN i = 3 THEN repeat('y', 20000) ELSE 'small' END "
              "FROM generate_series(1, 5) i; CREATE TABLE u (n integer); INSERT INTO u VALUES (1), (2)");
    test::ServerGlobal localInfile(db, "local_infile", "0");
    test::ServerGlobal packet(db, "max_allowed_packet", "16384");
    test::ScopedEnv env("QB_TARGET_DIALECT", dialect);
    Connections cnn(db);
    FakeWindow w;
    w.addListedRow("t", 5);
    w.addListedRow("u", 2);

    RunConversion(cnn.source, cnn.target, w);

    ASSERT_EQ(w.boxes.size(), 2u);
    EXPECT_EQ(w.boxes[0].title, "Error 1153");
    EXPECT_TRUE(w.boxes[0].text.starts_with("Copying table `t`: row id = 3 needs 2")) << w.boxes[0].text;
    EXPECT_TRUE(w.boxes[0].text.ends_with(" bytes, more than the destination's max_allowed_packet of 16384 bytes"))
        << w.boxes[0].text;
    EXPECT_EQ(w.boxes[1].text, "Done");
    EXPECT_EQ(w.rows[0].status, "Error 1153");
    EXPECT_EQ(w.rows[1].status, "Ok!");
    EXPECT_EQ(db.myScalar("SELECT COUNT(*) FROM t"), "0");
    EXPECT_EQ(db.myScalar("SELECT GROUP_CONCAT(n ORDER BY n) FROM u"), "1,2");
  }
}

}  // namespace
}  // namespace qb
