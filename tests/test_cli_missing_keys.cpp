#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/cli_process.h"
#include "support/scratch_cli.h"
#include "support/servers.h"

namespace qb::test {
namespace {

// --mode empty into tables that lack some of their keys (as a stopped run leaves them, its
// indexes still to come): the run adds what is missing, or fails the table before emptying it when
// a key cannot be made; --check --mode empty names each difference first.
TEST(CliMissingKeys, AnEmptiedTableGetsTheKeysItLacks) {
  QB_REQUIRE_SERVERS();
  struct Case {
    const char* name;
    const char* destination;  // the destination's child table, its stale row, before the run
    int status;
    std::vector<std::string> checkSays;  // in --check's output; none: the child would convert unchanged
    const char* runSays;                 // in the run's standard error, or ""
    const char* keys;  // the child's keys afterwards, "name:columns" in name order
    const char* rows;  // the child's row count afterwards
  } cases[] = {
      {"only the primary key",
       "CREATE TABLE child (id int PRIMARY KEY, parent_id int, email varchar(100), code int)", 0,
       {"  [changes] (table): index `child_code` of the destination table `child` is missing: the run adds it after the rows\n",
        "  [changes] (table): index `child_email_key` of the destination table `child` is missing: the run adds it after "
        "the rows\n",
        "  [changes] (table): foreign key `child_parent_id_fkey` of the destination table `child` is missing: the "
        "run adds it once every table is done\n"},
       "foreign keys: 1 applied",
       "child_code:code,child_email_key:email,child_parent_id_fkey:parent_id,PRIMARY:id", "3"},
      {"no key at all", "CREATE TABLE child (id int, parent_id int, email varchar(100), code int)", 0,
       {"  [changes] (table): the primary key of the destination table `child` is missing: the run adds it before the "
        "rows\n"},
       "", "child_code:code,child_email_key:email,child_parent_id_fkey:parent_id,PRIMARY:id", "3"},
      // Under names of their own: no second index, no second key.
      {"every key under another name",
       "CREATE TABLE child (id int PRIMARY KEY, parent_id int, email varchar(100), code int, UNIQUE KEY u (email), "
       "KEY k (code), CONSTRAINT f FOREIGN KEY (parent_id) REFERENCES parent (id))",
       0, {}, "", "f:parent_id,k:code,PRIMARY:id,u:email", "3"},
      // The stale row stays: nothing was emptied.
      {"a column an index needs is missing", "CREATE TABLE child (id int PRIMARY KEY, parent_id int, code int)", 1,
       {"  [fails] (table): index `child_email_key` (`email`) is missing and cannot be created: the table has no column "
        "`email` of the destination table `child`\n"},
       "child: Error 1072 index `child_email_key` (`email`) is missing and cannot be created: the table has no column "
       "`email`",
       "PRIMARY:id", "1"},
  };
  ScratchDatabases db;
  db.pgExec(
      "CREATE TABLE parent (id int PRIMARY KEY); INSERT INTO parent VALUES (1), (2);"
      "CREATE TABLE child (id int PRIMARY KEY, parent_id int REFERENCES parent, email text UNIQUE, code int);"
      "CREATE INDEX child_code ON child (code); INSERT INTO child VALUES (1, 1, 'a', 5), (2, 2, 'b', 6), (3, 2, 'c', 7)");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    db.myExec("DROP TABLE IF EXISTS child, parent, quillbridge_run_state");
    db.myExec("CREATE TABLE parent (id int PRIMARY KEY)");
    db.myExec(c.destination);
    db.myExec("SET foreign_key_checks = 0; INSERT INTO child (id, parent_id) VALUES (9, 9); SET foreign_key_checks = 1");

    const CliOutcome check = runCli(cliArgs(db, {"--mode", "empty", "--check"}));
    EXPECT_EQ(check.status, c.status) << check.out << check.err;
    for (const std::string& line : c.checkSays) EXPECT_NE(check.out.find(line), std::string::npos) << check.out;
    if (c.checkSays.empty()) {
      EXPECT_NE(check.out.find("child: would convert unchanged\n"), std::string::npos) << check.out;
    }

    const CliOutcome run = runCli(cliArgs(db, {"--mode", "empty", "--verify"}));
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_NE(run.err.find(c.runSays), std::string::npos) << run.err;
    EXPECT_EQ(db.myScalar("SELECT GROUP_CONCAT(index_name, ':', column_name ORDER BY index_name) FROM "
                          "information_schema.statistics WHERE table_schema = DATABASE() AND table_name = 'child'"),
              c.keys);
    EXPECT_EQ(db.myScalar("SELECT count(*) FROM child"), c.rows);
    // The unique key refuses what the source's refuses.
    if (c.status == 0) {
      EXPECT_EQ(destinationError(db, "INSERT INTO child (id, parent_id, email) VALUES (100, 1, 'a')"), 1062);
    }
  }
}

}  // namespace
}  // namespace qb::test
