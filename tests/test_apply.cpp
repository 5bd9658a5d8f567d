/*
 * Runs ApplyScript on whole SQL texts and checks both what the user sees and what the server
 * keeps. A FakeWindow stands in for the window: it records boxes, pointer changes and yields, and
 * its hooks let a test look at the connection or ask for a stop in the middle of a script. The
 * script runs on a connection of its own, target, apart from the one that ScratchDatabases uses
 * for setting up and checking. Server error numbers and messages are compared exactly, so a
 * changed wording fails here.
 */
#include <gtest/gtest.h>

#include "window/apply_script.h"
#include "db/connection_string.h"
#include "support/fake_port.h"
#include "support/servers.h"

namespace qb {
namespace {

using test::FakeWindow;
using test::ScratchDatabases;

// The exact pointer changes expected of one call, whether it succeeds, fails or is stopped.
const std::vector<Pointer> kBusyThenDefault{Pointer::Hourglass, Pointer::Default};

// A rowsAfter of "NULL" means an empty table: GROUP_CONCAT over no rows is NULL, which myScalar()
// returns as that text.
struct ApplyCase {
  const char* label;
  const char* text;
  const char* title;
  const char* description;  // of the failure box; empty for "OK!"
  const char* rowsAfter;    // SELECT GROUP_CONCAT(v ORDER BY v) FROM t
};

TEST(ApplyScript, RunsTheWholeTextInOneTransaction) {
  QB_REQUIRE_SERVERS();
  // In the second case the insert of 1 is rolled back when statement 2 fails, and statement 3 must
  // not run. In the first, CREATE INDEX makes the server commit row 1 early, and row 2 needs the
  // commit at the end.
  const ApplyCase cases[] = {
      {"several statements, one OK!",
       "INSERT INTO t VALUES (1);\r\nCREATE INDEX ix ON t (v);\r\n\r\nINSERT INTO t VALUES (2);", "Quillbridge", "",
       "1,2"},
      {"a bad statement in the middle", "INSERT INTO t VALUES (1);\r\nINSERT INTO nope VALUES (1);\r\nCREATE TABLE late (a int);",
       "Error 1146",
       "Table '%db%.nope' doesn't exist\n\nStatement 2 of 3 failed:\nINSERT INTO nope VALUES (1)\n"
       "The statement before it was run; a table or index change it made stays applied.",
       "NULL"},
      {"a refused value after a good row rolls the row back", "INSERT INTO t VALUES (1); INSERT INTO t VALUES ('x');",
       "Error 1366",
       "Incorrect integer value: 'x' for column `%db%`.`t`.`v` at row 1\n\nStatement 2 of 2 failed:\n"
       "INSERT INTO t VALUES ('x')\nThe statement before it was run; a table or index change it made stays applied.",
       "NULL"},
      {"an empty text is sent unchanged", "", "Error 1065",
       "Query was empty\n\nStatement 1 of 1 failed (an empty statement).\nNo statement before it was run.", "NULL"},
  };
  for (const ApplyCase& c : cases) {
    SCOPED_TRACE(c.label);
    // A new pair for each case, so no rows or tables carry over from the one before.
    ScratchDatabases db;
    db.myExec("CREATE TABLE t (v int) ENGINE=InnoDB");
    MyConnection target;
    target.open(buildTargetString(db.myBoxes()));
    FakeWindow w;
    bool openWhileBoxShown = false;
    // Samples the transaction at the moment the box is shown, which can't be told once ApplyScript
    // has returned.
    w.onBox = [&](const FakeWindow::Box&) { openWhileBoxShown = target.inTransaction(); };

    ApplyScript(target, c.text, w, w);

    // An assertion rather than an expectation, because the lines below read boxes[0].
    ASSERT_EQ(w.boxes.size(), 1u);
    EXPECT_EQ(w.boxes[0].title, c.title);
    std::string description = c.description;
    // The server's message contains the database name, which differs on each run. Only the first
    // "%db%" is replaced, and no case holds more than one.
    if (const auto at = description.find("%db%"); at != std::string::npos) description.replace(at, 4, db.name());
    if (description.empty()) {
      EXPECT_EQ(w.boxes[0].text, "OK!");
      EXPECT_EQ(w.boxes[0].icon, MessageIcon::None);
    } else {
      EXPECT_EQ(w.boxes[0].text, description);
      EXPECT_EQ(w.boxes[0].icon, MessageIcon::Exclamation);
    }
    EXPECT_EQ(w.pointers, kBusyThenDefault);
    EXPECT_FALSE(target.inTransaction());
    // Read over the other connection, which does not see rows the script left uncommitted.
    EXPECT_EQ(db.myScalar("SELECT GROUP_CONCAT(v ORDER BY v) FROM t"), c.rowsAfter);
    // A rollback would not remove this table, since CREATE TABLE commits by itself, so its absence
    // shows that the statement after the failed one never ran.
    EXPECT_EQ(db.myScalar("SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = DATABASE() "
                          "AND table_name = 'late'"),
              "0");
    // The box appears while the transaction is still to be ended only on failure.
    EXPECT_EQ(openWhileBoxShown, !description.empty());
  }
}

// The server commits each index statement as it runs it: the box says which one failed and that the
// ones before it stay. Comments and quotes holding ";" must not shift the count.
TEST(ApplyScript, AFailedStatementIsNamedWithItsNumberAndTheOnesBeforeStay) {
  QB_REQUIRE_SERVERS();
  ScratchDatabases db;
  db.myExec("CREATE TABLE t (v int, w varchar(10)) ENGINE=InnoDB");
  MyConnection target;
  target.open(buildTargetString(db.myBoxes()));
  FakeWindow w;

  // Cutting at every ";" would also split the comment and the quoted 'x;y', and the failing
  // statement would be counted as 5 of 6 instead of 3 of 4.
  ApplyScript(target,
              "CREATE INDEX a_ix ON t (v);\r\n"
              "-- notes; with a semicolon\r\n"
              "CREATE INDEX b_ix ON t (w) COMMENT 'x;y';\r\n"
              "CREATE INDEX c_ix ON t (nope);\r\n"
              "CREATE INDEX d_ix ON t (v, w);\r\n",
              w, w);

  ASSERT_EQ(w.boxes.size(), 1u);
  EXPECT_EQ(w.boxes[0].title, "Error 1072");
  EXPECT_EQ(w.boxes[0].icon, MessageIcon::Exclamation);
  EXPECT_EQ(w.boxes[0].text,
            "Key column 'nope' doesn't exist in table\n\nStatement 3 of 4 failed:\nCREATE INDEX c_ix ON t (nope)\n"
            "The 2 statements before it were run; the table and index changes they made stay applied.");
  // This view has a row for each column of an index, hence the DISTINCT. The missing d_ix shows
  // that the script stopped at the failure.
  EXPECT_EQ(db.myScalar("SELECT GROUP_CONCAT(DISTINCT index_name ORDER BY index_name) FROM information_schema.statistics "
                        "WHERE table_schema = DATABASE() AND table_name = 't'"),
            "a_ix,b_ix");
  EXPECT_FALSE(target.inTransaction());
}

// Thousands of index statements must not freeze the window: it gets a yield between results, all
// inside the one transaction, and a single "OK!" at the end.
TEST(ApplyScript, LetsTheWindowRunBetweenResults) {
  QB_REQUIRE_SERVERS();
  ScratchDatabases db;
  db.myExec("CREATE TABLE t (v int) ENGINE=InnoDB");
  MyConnection target;
  target.open(buildTargetString(db.myBoxes()));
  constexpr int kTables = 40;
  std::string script;
  for (int i = 0; i < kTables; ++i)
    script += "CREATE TABLE x" + std::to_string(i) + " (a int);\r\nINSERT INTO t VALUES (" + std::to_string(i) + ");\r\n";
  FakeWindow w;
  int yieldsInTransaction = 0;
  // Adds 1 for a yield inside the transaction and 0 for one outside, so the sum equals the number
  // of yields only if all were inside. That must hold although each CREATE TABLE makes the server
  // commit.
  w.onYield = [&] { yieldsInTransaction += target.inTransaction(); };

  ApplyScript(target, script, w, w);

  ASSERT_EQ(w.boxes.size(), 1u);
  EXPECT_EQ(w.boxes[0].text, "OK!");
  // Two statements for each of the 40 tables give 80 results, with 79 gaps between them.
  EXPECT_EQ(w.yields, 2 * kTables - 1);
  EXPECT_EQ(yieldsInTransaction, w.yields);
  EXPECT_EQ(db.myScalar("SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = DATABASE() "
                        "AND table_name LIKE 'x%'"),
            std::to_string(kTables));
  EXPECT_EQ(db.myScalar("SELECT COUNT(*) FROM t"), std::to_string(kTables));
  EXPECT_FALSE(target.inTransaction());
}

// A closing window stops the script at the next result: no box, and the connection goes with it.
TEST(ApplyScript, AStopRequestEndsTheScriptWithoutABox) {
  QB_REQUIRE_SERVERS();
  ScratchDatabases db;
  MyConnection target;
  target.open(buildTargetString(db.myBoxes()));
  std::string script;
  for (int i = 0; i < 200; ++i) script += "CREATE TABLE x" + std::to_string(i) + " (a int);\r\n";
  FakeWindow w;
  // Expects the yield to be counted before the hook runs, so the stop is asked for during the
  // fifth one.
  w.onYield = [&] { w.stop = w.yields == 5; };

  ApplyScript(target, script, w, w);

  // The streamed text is evaluated only when the expectation fails, which is when there is a box
  // to read.
  EXPECT_TRUE(w.boxes.empty()) << w.boxes[0].title << ": " << w.boxes[0].text;
  EXPECT_EQ(w.yields, 5);
  EXPECT_EQ(w.pointers, kBusyThenDefault);
  EXPECT_FALSE(target.isOpen());
  // A lower bound, not an exact count: five results had arrived by the fifth yield, but the server
  // may have run further statements before the connection closed.
  EXPECT_GE(std::stoi(db.myScalar("SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = DATABASE()")), 5);
}

// The first script fails on its second statement, and its row must be gone before the corrected
// text runs. Had it stayed, the final list would be 1,1,2,3. The same connection and window serve
// all three calls, so the boxes add up to three.
TEST(ApplyScript, FixedTextWorksOnTheNextClick) {
  QB_REQUIRE_SERVERS();
  ScratchDatabases db;
  db.myExec("CREATE TABLE t (v int)");
  MyConnection target;
  target.open(buildTargetString(db.myBoxes()));
  FakeWindow w;

  ApplyScript(target, "INSERT INTO t VALUES (1); INSERT INTO t VALUES (oops);", w, w);
  ApplyScript(target, "INSERT INTO t VALUES (1); INSERT INTO t VALUES (2);", w, w);
  ApplyScript(target, "INSERT INTO t VALUES (3);", w, w);

  ASSERT_EQ(w.boxes.size(), 3u);
  EXPECT_EQ(w.boxes[0].title, "Error 1054");
  EXPECT_EQ(w.boxes[1].text, "OK!");
  EXPECT_EQ(w.boxes[2].text, "OK!");
  EXPECT_EQ(db.myScalar("SELECT GROUP_CONCAT(v ORDER BY v) FROM t"), "1,2,3");
}

TEST(ApplyScript, TransactionThatCannotBegin) {
  // Before "1:List Tables" has connected: no server is needed.
  {
    // Never opened, so the failure comes from beginning the transaction and must still show a box
    // and restore the pointer.
    MyConnection never;
    FakeWindow w;
    ApplyScript(never, "CREATE TABLE t (a int)", w, w);
    ASSERT_EQ(w.boxes.size(), 1u);
    EXPECT_EQ(w.boxes[0].title, "Error 3709");
    EXPECT_EQ(w.boxes[0].icon, MessageIcon::Exclamation);
    EXPECT_EQ(w.pointers, kBusyThenDefault);
  }
  // While a conversion's copy holds its transaction: the click is refused and the copy's rows stay
  // pending, neither committed nor rolled back by the click.
  QB_REQUIRE_SERVERS();
  ScratchDatabases db;
  db.myExec("CREATE TABLE t (v int)");
  MyConnection target;
  target.open(buildTargetString(db.myBoxes()));
  // Plays the part of the running copy, with one row pending on the same connection that the click
  // will use.
  target.beginTrans();
  target.execute("INSERT INTO t VALUES (1)");
  FakeWindow w;

  ApplyScript(target, "INSERT INTO t VALUES (2)", w, w);

  ASSERT_EQ(w.boxes.size(), 1u);
  EXPECT_EQ(w.boxes[0].title, "Error 3251");
  EXPECT_EQ(w.pointers, kBusyThenDefault);
  // Still open, so the refused click did not end a transaction it had not begun.
  EXPECT_TRUE(target.inTransaction());
  // The rollback tells whether the click committed the copy's row: a committed row would survive
  // it and the count would be 1 instead of 0.
  target.rollbackTrans();
  MyResult r = target.query("SELECT COUNT(*) FROM t");
  std::vector<std::optional<std::string>> row;
  ASSERT_TRUE(r.next(row));
  EXPECT_EQ(row[0], "0");
}

}  // namespace
}  // namespace qb
