/*
 * Runs the command-line converter as a separate process, from PostgreSQL to a MySQL-family server,
 * and judges it by its exit status, output, report and the tables it leaves. Each test starts with
 * fresh scratch databases filled from one sample; args() builds the command, runCli or CliProcess
 * starts it, and targetCounts(), tableText() or plain SQL reads the result back. Cases in a loop
 * share one destination, so a loop either clears it between cases or builds on what the case
 * before left. Tests that must catch a run half-way watch pg_stat_activity on the source before
 * they act.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "support/cli_process.h"
#include "support/cli_report.h"
#include "support/private_mariadb.h"
#include "support/scoped_env.h"
#include "support/server_global.h"
#include "support/servers.h"

namespace qb::test {
namespace {

// The row counts differ from table to table, so a count tells which one was copied: 200, 5 and 30
// in the default schema, 7, 3 and 0 in archive. Both schemas have an `orders`, so reading the
// wrong one would give 7 rows where 200 are expected. The tests compare with these numbers
// literally, so a change here has to be carried into them.
constexpr const char* kSample = R"(
CREATE TABLE orders (id serial PRIMARY KEY, item text NOT NULL, qty int, placed date);
INSERT INTO orders (item, qty, placed) SELECT 'item ' || g, g % 7, DATE '2024-01-01' + g FROM generate_series(1, 200) g;
CREATE INDEX orders_item ON orders (item);
CREATE TABLE orders_old (id int PRIMARY KEY, note text);
INSERT INTO orders_old SELECT g, 'old ' || g FROM generate_series(1, 5) g;
CREATE TABLE items (code varchar(20) PRIMARY KEY, price numeric(8,2));
INSERT INTO items SELECT 'c' || g, g * 1.25 FROM generate_series(1, 30) g;
CREATE SCHEMA archive;
CREATE TABLE archive.orders (id int PRIMARY KEY, total numeric(10,2));
INSERT INTO archive.orders SELECT g, g * 10 FROM generate_series(1, 7) g;
CREATE TABLE archive.extra (v text);
INSERT INTO archive.extra VALUES ('x'), ('y'), ('z');
CREATE TABLE archive.skipme (v int);
)";

using Counts = std::map<std::string, std::string>;

// The report's entry for one table; null when it has none.
class CliRun : public ::testing::Test {
 protected:
  // Runs before each test, so tables, keys and triggers left by one test do not reach the next.
  // The sample goes to the source alone; the destination starts without these tables.
  void SetUp() override {
    QB_REQUIRE_SERVERS();
    db_ = std::make_unique<ScratchDatabases>();
    db_->pgExec(kSample);
  }

  // Puts the two addresses first and the extra options after them, so the source address is at
  // index 1 and the destination address at index 3; the config file test reads them from there. A
  // given targetDatabase replaces just the database name, with the server and user unchanged.
  std::vector<std::string> args(std::vector<std::string> extra, const std::string& targetDatabase = {}) {
    ConnectionBoxes target = db_->myBoxes();
    if (!targetDatabase.empty()) target.database = targetDatabase;
    std::vector<std::string> all = {"--from", sourceUri(db_->pgBoxes()), "--to", targetUri(target)};
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
  }

  // Every destination table with its row count.
  Counts targetCounts(const std::string& database = {}) {
    // With no name given, the scratch database itself is counted; a name is passed when a test
    // converts into a second database.
    const std::string name = database.empty() ? db_->name() : database;
    Counts counts;
    MyResult r = db_->my().query("SELECT table_name FROM information_schema.tables WHERE table_schema = '" + name + "'");
    std::vector<std::optional<std::string>> row;
    std::vector<std::string> tables;
    while (r.next(row)) tables.push_back(*row[0]);
    // The counts come from count(*) on each table, since the row numbers information_schema keeps
    // for InnoDB are estimates. Comparing the whole map then catches a table too many as well as
    // one missing or short.
    for (const std::string& t : tables)
      counts[t] = db_->myScalar("SELECT count(*) FROM " + myQuoteIdent(name) + "." + myQuoteIdent(t));
    return counts;
  }

  // A table's definition and every row, in key order, as one text.
  std::string tableText(const std::string& database, const std::string& table) {
    // Both names are quoted apart, so the text can be taken from a database other than the
    // connection's own. SHOW CREATE TABLE does not put the table's database in its answer, which
    // is what lets two databases be compared text for text.
    const std::string name = myQuoteIdent(database) + "." + myQuoteIdent(table);
    MyResult create = db_->my().query("SHOW CREATE TABLE " + name);
    std::vector<std::optional<std::string>> row;
    std::string text;
    // SHOW CREATE TABLE answers with one row: the table's name first, its definition second.
    if (create.next(row)) text = row[1].value_or("");
    MyResult rows = db_->my().query("SELECT * FROM " + name + " ORDER BY 1");
    // A null is written as NULL and each value has a bar before it, so the row (1, null) adds
    // "|1|NULL". The order is that of the first column, which has to be unique for two copies to
    // give the same text.
    while (rows.next(row))
      for (const auto& v : row) text += "|" + v.value_or("NULL");
    return text;
  }

  // Drops in name order, whatever the foreign keys between the tables. Where keys may exist, the
  // caller switches FOREIGN_KEY_CHECKS off first, or the server refuses to drop a table that
  // another still references.
  void clearTarget() {
    for (const auto& [table, count] : targetCounts()) db_->myExec("DROP TABLE " + myQuoteIdent(table));
  }

  std::unique_ptr<ScratchDatabases> db_;
};

// Patterns select from the chosen schema, repeated or comma-separated ones add up, and an
// exclusion wins over a selection. For example `orders*` takes orders and orders_old, then `*_old`
// removes the second, which leaves orders with its 200 rows.
TEST_F(CliRun, ChoosesTablesBySchemaAndPatterns) {
  struct Case {
    std::vector<std::string> options;
    int status;
    // The complete destination afterwards, not a part of it. For the cases that end with status 2
    // it is empty: a selection that matches nothing must not create a table.
    Counts converted;
  } cases[] = {
      {{}, 0, {{"items", "30"}, {"orders", "200"}, {"orders_old", "5"}}},
      {{"--tables", "orders*", "--exclude", "*_old"}, 0, {{"orders", "200"}}},
      {{"--tables=items", "--tables=orders_?ld"}, 0, {{"items", "30"}, {"orders_old", "5"}}},
      {{"--schema", "archive"}, 0, {{"extra", "3"}, {"orders", "7"}, {"skipme", "0"}}},
      {{"--schema", "archive", "--tables", "o*,e*"}, 0, {{"extra", "3"}, {"orders", "7"}}},
      {{"--tables", "nothing*"}, 2, {}},
      {{"--tables", "orders", "--exclude", "ord*"}, 2, {}},
      {{"--schema", "nothere"}, 2, {}},
  };
  for (const Case& c : cases) {
    // Without this, tables of the case before would show up in the comparison, and the default
    // mode would fail on those it finds there.
    clearTarget();
    const CliOutcome run = runCli(args(c.options));
    const std::string label = c.options.empty() ? "(all)" : c.options.front() + " " + c.options.back();
    EXPECT_EQ(run.status, c.status) << label << "\n" << run.err;
    EXPECT_EQ(targetCounts(), c.converted) << label;
  }
}

// The cases build on each other in this order: the second finds the table the first one created,
// and those after it change or replace that same table. Moving a case, or clearing the destination
// between them, changes what is tested.
TEST_F(CliRun, EveryModeLeavesTheTableItPromises) {
  struct Case {
    const char* name;
    const char* targetBefore;  // run on the destination first
    std::vector<std::string> options;
    int status;
    const char* rows;     // orders' rows afterwards
    const char* columns;  // orders' columns afterwards
    const char* summaryPart;
  } cases[] = {
      {"create", "", {"--mode", "create"}, 0, "200", "id,item,qty,placed", " ok"},
      {"create over an existing table", "", {"--mode", "create"}, 1, "200", "id,item,qty,placed",
       "(--mode drop replaces it; --check lists such tables before a run)"},
      {"drop", "INSERT INTO orders (item) VALUES ('stale')", {"--mode", "drop"}, 0, "200", "id,item,qty,placed",
       " ok"},
      {"empty", "INSERT INTO orders (item) VALUES ('stale')", {"--mode", "empty"}, 0, "200", "id,item,qty,placed",
       " ok"},
      {"no data", "", {"--mode", "drop", "--no-data"}, 0, "0", "id,item,qty,placed", " ok"},
      {"add columns", "DROP TABLE orders; CREATE TABLE orders (legacy int)", {"--mode", "add-columns"}, 0, "200",
       "legacy,id,item,qty,placed", " ok"},
      // Rows the table refuses leave it as it was found: no rows, and none of the added columns.
      {"add columns to a table that refuses the rows", "DROP TABLE orders; CREATE TABLE orders (legacy int NOT NULL)",
       {"--mode", "add-columns"}, 1, "0", "legacy", "failed"},
  };
  for (const Case& c : cases) {
    // An empty string stands for no preparation and sends nothing. The stale row inserted for
    // "drop" and "empty" makes 201 rows, so a result of 200 shows that the old rows went.
    if (*c.targetBefore) db_->myExec(c.targetBefore);
    std::vector<std::string> options = c.options;
    options.insert(options.end(), {"--tables", "orders"});
    const CliOutcome run = runCli(args(options));
    EXPECT_EQ(run.status, c.status) << c.name << "\n" << run.err;
    // Looks for the words a user would see. In the case that creates over an existing table these
    // are the hint towards --mode drop and --check, so the failure also says what to do next.
    EXPECT_NE(run.err.find(c.summaryPart), std::string::npos) << c.name << "\n" << run.err;
    EXPECT_EQ(db_->myScalar("SELECT count(*) FROM orders"), c.rows) << c.name;
    // Ordered by position, so the list also proves where added columns go: `legacy` stays first
    // and the source's columns follow it. When the rows are refused, `legacy` alone must be left.
    EXPECT_EQ(db_->myScalar("SELECT GROUP_CONCAT(column_name ORDER BY ordinal_position) FROM "
                            "information_schema.columns WHERE table_schema = DATABASE() AND table_name = 'orders'"),
              c.columns)
        << c.name;
  }
}

// A source table without columns, rows and all, into a destination table of its own, where LOCAL
// INFILE is off as MySQL 8 ships: each row becomes a row of defaults, in both dialects.
TEST_F(CliRun, ASourceTableWithoutColumnsFillsTheTableItIsGiven) {
  // PostgreSQL allows a table with no columns that still has rows; the SELECT with an empty list
  // inserts three of them. There is no value to copy, just a number of rows to reproduce.
  db_->pgExec("CREATE TABLE nocols (); INSERT INTO nocols SELECT FROM generate_series(1, 3)");
  ServerGlobal localInfile(*db_, "local_infile", "0");
  for (const char* dialect : {"mariadb", "mysql8"}) {
    for (const char* mode : {"empty", "add-columns"}) {
      SCOPED_TRACE(std::string(dialect) + " " + mode);
      ScopedEnv env("QB_TARGET_DIALECT", dialect);
      db_->myExec("DROP TABLE IF EXISTS nocols");
      // The destination has one column the source knows nothing of. Its AUTO_INCREMENT gives every
      // row of defaults a key of its own, so three such rows fit despite the primary key.
      db_->myExec("CREATE TABLE nocols (id integer AUTO_INCREMENT PRIMARY KEY)");
      const CliOutcome run = runCli(args({"--tables", "nocols", "--mode", mode, "--verify"}));
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(db_->myScalar("SELECT count(*) FROM nocols"), "3");
    }
  }
}

// The three choices differ in two places, the destination and standard output: "apply" creates the
// index and prints nothing of it, "script" prints it and creates nothing, "none" does neither.
// Both places are checked for each case, so a choice that did both would fail.
TEST_F(CliRun, IndexesAreAppliedScriptedOrLeftOut) {
  struct Case {
    const char* indexes;
    const char* created;  // whether the destination has the item index
    bool onStdout;
  } cases[] = {{"apply", "1", false}, {"script", "0", true}, {"none", "0", false}};
  for (const Case& c : cases) {
    const CliOutcome run = runCli(args({"--mode", "drop", "--tables", "orders", "--indexes", c.indexes}));
    EXPECT_EQ(run.status, 0) << c.indexes << "\n" << run.err;
    // information_schema.statistics has one row for each column of an index, so this index on a
    // single column counts as exactly 1.
    EXPECT_EQ(db_->myScalar("SELECT count(*) FROM information_schema.statistics WHERE table_schema = DATABASE() "
                            "AND table_name = 'orders' AND index_name = 'orders_item'"),
              c.created)
        << c.indexes;
    // The text is matched to the letter, including the two spaces after CREATE. `item` is a text
    // column, which MySQL indexes only with a prefix length, hence the (768).
    EXPECT_EQ(run.out.find("CREATE  INDEX `orders_item` ON `orders` (`item`(768));") != std::string::npos,
              c.onStdout)
        << c.indexes << "\n" << run.out;
  }
}

TEST_F(CliRun, ForeignKeysFollowEveryTableAsTheOptionsSay) {
  // "buyer" lists before "purchase" and "purchase" before "zone": each key refers both ways in the order.
  db_->pgExec(
      "CREATE TABLE zone (id int PRIMARY KEY); INSERT INTO zone VALUES (1), (2);"
      "CREATE TABLE buyer (id int PRIMARY KEY, zone int REFERENCES zone ON DELETE CASCADE);"
      "INSERT INTO buyer VALUES (1, 1), (2, 2);"
      "CREATE TABLE purchase (id int PRIMARY KEY, buyer int REFERENCES buyer);"
      "INSERT INTO purchase VALUES (10, 1), (11, 2);");
  // Two keys are possible here, buyer to zone and purchase to buyer, so "2" means that both are
  // there and "0" that neither is.
  const std::string keyCount =
      "SELECT count(*) FROM information_schema.referential_constraints WHERE constraint_schema = DATABASE()";
  // The start of one key's statement. It is looked for on standard output in the loop, and in the
  // dry run's script at the end.
  const std::string alter = "ALTER TABLE `purchase` ADD CONSTRAINT `purchase_buyer_fkey` FOREIGN KEY";
  const std::string report = ::testing::TempDir() + "qb_cli_keys_" + db_->name() + ".json";
  struct Case {
    const char* name;
    std::vector<std::string> options;
    int status;
    const char* keysCreated;
    bool onStdout;
    const char* reported;  // the report's "constraints"
  } cases[] = {
      {"apply", {"--constraints", "apply"}, 0, "2", false, "applied"},
      {"apply with two jobs", {"--constraints", "apply", "--jobs", "2"}, 0, "2", false, "applied"},
      {"default", {}, 0, "2", false, "applied"},
      {"script", {"--constraints", "script"}, 0, "0", true, "scripted"},
      {"none", {"--constraints", "none"}, 0, "0", false, "none"},
      // The referenced table is neither converted nor on the destination: its key is not sent but
      // listed as not converted, and the tables are done.
      {"a missing parent", {"--tables", "purchase,zone"}, 0, "0", false, "none"},
  };
  for (const Case& c : cases) {
    // clearTarget() drops buyer before purchase, by name, while purchase may still reference it
    // from the case before. The checks go back on straight after, so the later statements of this
    // connection are checked as usual.
    db_->myExec("SET FOREIGN_KEY_CHECKS = 0");
    clearTarget();
    db_->myExec("SET FOREIGN_KEY_CHECKS = 1");
    std::vector<std::string> options = c.options;
    options.insert(options.end(), {"--mode", "drop", "--report", report});
    // A case with its own --tables keeps it. Adding the full list as well would bring buyer back
    // into the case that tests a missing parent.
    if (std::find(options.begin(), options.end(), "--tables") == options.end())
      options.insert(options.end(), {"--tables", "zone,buyer,purchase"});
    const CliOutcome run = runCli(args(options));
    EXPECT_EQ(run.status, c.status) << c.name << "\n" << run.err;
    // Read from the server's own catalogue, so a key counts only if it really exists, whatever the
    // report says about it.
    EXPECT_EQ(db_->myScalar(keyCount), c.keysCreated) << c.name;
    EXPECT_EQ(run.out.find(alter) != std::string::npos, c.onStdout) << c.name << "\n" << run.out;
    // The rows must arrive with every choice: leaving the keys out, or being unable to create one,
    // does not cost the table its data.
    EXPECT_EQ(db_->myScalar("SELECT count(*) FROM purchase"), "2") << c.name;
    const std::string json = readFile(report);
    EXPECT_NE(json.find(std::string("\"constraints\": \"") + c.reported + "\""), std::string::npos) << c.name << "\n" << json;
  }
  // Holds the report of the last case, the missing parent, because each run writes to the same
  // path. The key that was not sent must still be listed there by kind and name.
  const std::string lastReport = readFile(report);
  EXPECT_NE(lastReport.find("\"kind\": \"foreign key\""), std::string::npos) << lastReport;
  EXPECT_NE(lastReport.find("\"name\": \"purchase_buyer_fkey\""), std::string::npos) << lastReport;
  std::remove(report.c_str());

  // A rehearsal run again over the keys the last one applied: the parents drop and come back, and so
  // do the keys.
  for (int run = 0; run < 2; ++run) {
    // The first pass creates the keys, since the last case left none; the second has to drop
    // tables that now reference each other.
    const CliOutcome again = runCli(args({"--mode", "drop", "--tables", "zone,buyer,purchase"}));
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(db_->myScalar(keyCount), "2");
  }

  // Emptied and refilled over those keys, in an order where each refers both ways: the old rows go
  // and the keys hold after.
  db_->myExec("INSERT INTO zone VALUES (3); INSERT INTO buyer VALUES (3, 3); INSERT INTO purchase VALUES (12, 3)");
  const CliOutcome emptied = runCli(args({"--mode", "empty", "--tables", "zone,buyer,purchase"}));
  EXPECT_EQ(emptied.status, 0) << emptied.err;
  // Joins the ids of the three tables into one line. The rows added above, 3 in zone, 3 in buyer
  // and 12 in purchase, exist only in the destination, so they must be gone while the source's ids
  // are back.
  EXPECT_EQ(db_->myScalar("SELECT CONCAT_WS(' ', (SELECT GROUP_CONCAT(id ORDER BY id) FROM zone), "
                          "(SELECT GROUP_CONCAT(id ORDER BY id) FROM buyer), "
                          "(SELECT GROUP_CONCAT(id ORDER BY id) FROM purchase))"),
            "1,2 1,2 10,11");
  // Emptying keeps the tables, so the keys on them have to survive the refill as well.
  EXPECT_EQ(db_->myScalar(keyCount), "2");
  // A table that cannot be emptied fails with the reason, and keeps its rows.
  db_->myExec("CREATE TRIGGER zone_kept BEFORE DELETE ON zone FOR EACH ROW SIGNAL SQLSTATE '45000' "
              "SET MESSAGE_TEXT = 'zone rows are kept'");
  // The trigger makes the server refuse each DELETE on zone, which stands in for any reason a
  // table cannot be emptied. The rows must be deleted with DELETE for it to fire, as TRUNCATE does
  // not run triggers.
  const auto [kept, keptReport] = runCliReported(args({"--mode", "empty", "--tables", "zone"}));
  EXPECT_EQ(kept.status, 1) << kept.err;
  // 1644 is the number MySQL gives to a condition raised with SIGNAL, so the report carries the
  // server's own error rather than a general one. The default 0 keeps a missing field from
  // throwing.
  EXPECT_EQ(tableIn(keptReport, "zone").value("error_number", 0), 1644) << kept.err;
  EXPECT_EQ(db_->myScalar("SELECT count(*) FROM zone"), "2");
  db_->myExec("DROP TRIGGER zone_kept");

  // A dry run writes the keys once, after every table's own statements.
  const std::string path = ::testing::TempDir() + "qb_cli_keys_" + db_->name() + ".sql";
  const CliOutcome dry = runCli(args({"--mode", "drop", "--tables", "zone,buyer,purchase", "--script", path}));
  EXPECT_EQ(dry.status, 0) << dry.err;
  const std::string script = readFile(path);
  std::remove(path.c_str());
  // Has to come before the position check below: for a missing text find gives npos, which is
  // larger than any position and would pass as "after".
  EXPECT_NE(script.find(alter), std::string::npos) << script;
  // Compares the first place of the key with the last place of the CREATE TABLE, so no later copy
  // of that statement can follow the key.
  EXPECT_GT(script.find(alter), script.rfind("CREATE TABLE `zone` (")) << script;
  EXPECT_GT(script.find("ALTER TABLE `buyer` ADD CONSTRAINT"), script.rfind("CREATE TABLE `purchase` (")) << script;
}

// A destination database that is not there stops the run (exit 2) with the statement that makes it,
// the name quoted and the collation the tables get; that statement, run as given, or
// --create-database makes it, and the run goes through.
TEST_F(CliRun, AMissingDestinationDatabaseIsNamedWithItsStatementOrCreated) {
  // The hyphen makes the name invalid without backquotes, so a statement that leaves out the
  // quoting fails on the server.
  const std::string missing = db_->name() + "-new";
  const std::string quoted = myQuoteIdent(missing);
  // Drops the extra database whichever way the test ends, also when an ASSERT returns early. The
  // DbError is swallowed because an exception leaving a destructor would end the whole test
  // program. It refers to the scratch databases and must not outlive them; being a local of the
  // test, it goes before the fixture does.
  struct Dropped {
    ScratchDatabases& db;
    std::string quoted;
    ~Dropped() {
      try {
        db.myExec("DROP DATABASE IF EXISTS " + quoted);
      } catch (const DbError&) {
      }
    }
  } dropped{*db_, quoted};
  // Clears what an interrupted earlier run may have left under the same name; the first checks
  // need the database to be absent.
  db_->myExec("DROP DATABASE IF EXISTS " + quoted);
  auto exists = [&] {
    return db_->myScalar("SELECT COUNT(*) FROM information_schema.schemata WHERE schema_name = '" + missing + "'") == "1";
  };
  // The full statement expected in the messages. The same string is executed further down, so the
  // text shown to the user is proved to work, not just to look right.
  const std::string statement = "CREATE DATABASE " + quoted + " CHARACTER SET utf8mb4 COLLATE utf8mb4_nopad_bin";

  // A plain run, a check and a follow all need the destination, so each must stop with status 2
  // and print the statement. The test for "\n  " before it and ";\n" after it demands a line of
  // its own that can be copied.
  for (const std::vector<std::string>& options : {std::vector<std::string>{}, {"--check"}, {"--tables", "items", "--follow"}}) {
    const CliOutcome refused = runCli(args(options, missing));
    EXPECT_EQ(refused.status, 2) << refused.err;
    EXPECT_NE(refused.err.find("\n  " + statement + ";\n"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("--create-database"), std::string::npos) << refused.err;
    EXPECT_FALSE(exists());
  }
  // These two options promise to write nothing, and that outranks --create-database: the run still
  // ends with status 2 and no database appears.
  for (const char* writesNothing : {"--check", "--verify-only"}) {
    EXPECT_EQ(runCli(args({writesNothing, "--create-database"}, missing)).status, 2) << writesNothing;
    EXPECT_FALSE(exists()) << writesNothing;
  }

  db_->myExec(statement);
  const CliOutcome run = runCli(args({"--tables", "items"}, missing));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(targetCounts(missing), (Counts{{"items", "30"}}));

  // Takes the database away again, so that the next run has to create it through the option rather
  // than find the one made by hand.
  db_->myExec("DROP DATABASE " + quoted);
  const CliOutcome created = runCli(args({"--tables", "items", "--create-database"}, missing));
  EXPECT_EQ(created.status, 0) << created.err;
  EXPECT_NE(created.err.find("created the destination database: " + statement), std::string::npos) << created.err;
  // Asks the server what it really stored, as the message alone would not show whether the
  // collation took effect.
  EXPECT_EQ(db_->myScalar("SELECT CONCAT(default_character_set_name, ' ', default_collation_name) FROM "
                          "information_schema.schemata WHERE schema_name = '" + missing + "'"),
            "utf8mb4 utf8mb4_nopad_bin");
  EXPECT_EQ(targetCounts(missing), (Counts{{"items", "30"}}));
  // There already, the database is left as it is.
  const CliOutcome again = runCli(args({"--tables", "items", "--mode", "drop", "--create-database"}, missing));
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.err.find("created the destination database"), std::string::npos) << again.err;
}

TEST_F(CliRun, ScriptWritesTheStatementsAndTouchesNothing) {
  // Puts a table with a different shape and one row where the run would drop and recreate. If the
  // dry run executed any of its statements, the counts or the definition taken below would change.
  db_->myExec("CREATE TABLE orders (id int); INSERT INTO orders VALUES (1)");
  const Counts before = targetCounts();
  const std::string before_text = tableText(db_->name(), "orders");
  const std::string path = ::testing::TempDir() + "qb_cli_script_" + db_->name() + ".sql";
  // Once to a file and once to "-", which means standard output; the same checks apply to both.
  for (const std::string& to : {path, std::string("-")}) {
    const auto [run, report] = runCliReported(args({"--mode", "drop", "--script", to}));
    EXPECT_EQ(run.status, 0) << to << "\n" << run.err;
    EXPECT_EQ(targetCounts(), before) << to;
    EXPECT_EQ(tableText(db_->name(), "orders"), before_text) << to;
    const std::string script = to == "-" ? run.out : readFile(path);
    // Removed after each round so that no script outlives its check. In the "-" round there is no
    // such file, and the failed removal does no harm.
    std::remove(path.c_str());
    for (const char* part : {"DROP TABLE IF EXISTS `orders` CASCADE;", "CREATE TABLE `orders` (", "DROP TABLE IF EXISTS `items` CASCADE;",
                             "CREATE TABLE `orders_old` (",
                             "CREATE  INDEX `orders_item` ON `orders` (`item`(768));",
                             "-- the rows are copied here"})
      EXPECT_NE(script.find(part), std::string::npos) << to << ": " << part << "\n" << script;
    // The table is dropped before it is created again.
    EXPECT_LT(script.find("DROP TABLE IF EXISTS `orders` CASCADE;"), script.find("CREATE TABLE `orders` (")) << to;
    // The header says which run wrote it, without a password; the summary says scripted, not ok.
    EXPECT_TRUE(script.starts_with("-- quillbridge-cli ")) << script.substr(0, 300);
    // The search is limited to the first 600 characters, so these lines must stand in the header.
    // The date is matched by its leading "20" alone, because the time of writing differs with each
    // run.
    for (const std::string& part : {"\n-- source: " + sourceUri(db_->pgBoxes()) + "\n",
                                    "\n-- destination: " + targetUri(db_->myBoxes()) + "\n", std::string("\n-- written: 20"),
                                    std::string("\n-- options: --mode drop --indexes apply --constraints apply\n")})
      EXPECT_NE(script.substr(0, 600).find(part), std::string::npos) << to << ": " << part << "\n" << script.substr(0, 600);
    for (const std::string& secret : {serverEnv()->pg.password, serverEnv()->my.password})
      EXPECT_EQ(script.find(secret), std::string::npos) << to;
    // An empty list would let the loop below pass without checking a thing, so this stops the test
    // first.
    ASSERT_FALSE(report.at("tables").empty()) << report.dump(2);
    for (const nlohmann::json& table : report.at("tables")) EXPECT_EQ(table.at("status"), "scripted") << table;
  }

  // Emptying sends no CREATE TABLE, so the dry run writes none.
  const CliOutcome emptying = runCli(args({"--mode", "empty", "--tables", "orders", "--script", path}));
  EXPECT_EQ(emptying.status, 0) << emptying.err;
  const std::string emptyScript = readFile(path);
  std::remove(path.c_str());
  // Emptying is written as DELETE, the same statement the trigger test for --mode empty relies on.
  EXPECT_NE(emptyScript.find("DELETE FROM `orders`"), std::string::npos) << emptyScript;
  EXPECT_EQ(emptyScript.find("CREATE TABLE"), std::string::npos) << emptyScript;
  // Covers all three dry runs above: the table still has the definition and the row it was given
  // at the start.
  EXPECT_EQ(tableText(db_->name(), "orders"), before_text);
}

// --to-dialect writes the script from the source alone: the same statements as a script written
// against a live destination of that dialect, with a header saying what it took the destination to
// be. MariaDB forced to MySQL 8's rules lacks MySQL 8's collations, which it puts in their place.
TEST_F(CliRun, AScriptWithoutADestinationEqualsTheOnlineOneButForItsHeader) {
  const std::string path = ::testing::TempDir() + "qb_cli_offline_" + db_->name() + ".sql";
  // Runs the program and splits its script at the first blank line: the header, with that blank
  // line, comes first and the statements second. The two parts are compared apart, because the
  // header must differ between the runs and the statements must not.
  const auto script = [&](std::vector<std::string> options, const std::map<std::string, std::optional<std::string>>& env) {
    options.insert(options.end(), {"--script", path});
    const CliOutcome run = runCli(options, env);
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string text = readFile(path);
    std::remove(path.c_str());
    return std::pair{text.substr(0, text.find("\n\n") + 2), text.substr(text.find("\n\n") + 2)};
  };
  struct Case {
    const char* dialect;
    std::vector<std::string> options;
    const char* collation;  // the dialect's, in the offline script
    const char* forcedOnMariaDb;  // what a MariaDB under that dialect's rules writes in its place
    const char* header;
  } cases[] = {
      {"mariadb", {}, "utf8mb4_nopad_bin", "utf8mb4_nopad_bin", "written for MariaDB at its defaults"},
      {"mariadb", {"--mode", "drop", "--conventions", "django"}, "utf8mb4_unicode_nopad_ci", "utf8mb4_unicode_nopad_ci",
       "written for MariaDB at its defaults"},
      {"mysql8", {}, "utf8mb4_0900_bin", "utf8mb4_nopad_bin", "written for MySQL 8 at its defaults"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dialect);
    std::vector<std::string> offline = {"--from", sourceUri(db_->pgBoxes()), "--to-dialect", c.dialect};
    offline.insert(offline.end(), c.options.begin(), c.options.end());
    // nullopt takes MYSQL_PWD out of the program's environment, so this run has to manage without
    // the destination's password as well as without its address.
    const auto [offlineHeader, offlineBody] = script(offline, {{"MYSQL_PWD", std::nullopt}});
    // The same options against the live destination, with the dialect forced through the
    // environment. These two are not const because the collation in the body is rewritten before
    // the comparison.
    auto [onlineHeader, onlineBody] = script(args(c.options), {{"QB_TARGET_DIALECT", c.dialect}});
    // Replaces the collation the live server had to use by the dialect's own, for mysql8
    // utf8mb4_nopad_bin by utf8mb4_0900_bin. Each step moves past the text just inserted; for
    // mariadb both names are equal, and without that step the loop would find the same place
    // forever.
    for (size_t at = 0; (at = onlineBody.find(c.forcedOnMariaDb, at)) != std::string::npos; at += std::strlen(c.collation))
      onlineBody.replace(at, std::strlen(c.forcedOnMariaDb), c.collation);
    // Two bodies with no collation at all would also be equal, so the expected one is looked for
    // by name first.
    EXPECT_NE(offlineBody.find(std::string("COLLATE ") + c.collation), std::string::npos) << offlineBody;
    EXPECT_EQ(offlineBody, onlineBody);
    for (const std::string& part : {std::string("\n-- destination: none reached; "), std::string(c.header),
                                   std::string("lower_case_table_names 0, innodb_page_size 16k"),
                                   std::string("the tables' collation ") + c.collation})
      EXPECT_NE(offlineHeader.find(part), std::string::npos) << part << "\n" << offlineHeader;
  }
}

// --log-format json: every line of standard error is one JSON object with its time and event, in
// the run's order; a failed table, a warning and the summary say what the text would.
TEST_F(CliRun, TheJsonLogIsOneObjectALine) {
  // `lines` references items, which the run excludes, so its key cannot be created and a warning
  // is due. Together with an orders_old that already exists in the destination, one run gives two
  // good tables, one failure and one warning.
  db_->pgExec("CREATE TABLE lines (id int PRIMARY KEY, code varchar(20) REFERENCES items (code));"
              "INSERT INTO lines VALUES (1, 'c1');");
  db_->myExec("CREATE TABLE orders_old (id int)");
  const CliOutcome run = runCli(args({"--log-format", "json", "--exclude", "items", "--verify"}));
  EXPECT_EQ(run.status, 1) << run.err;
  std::vector<nlohmann::json> events;
  std::istringstream lines(run.err);
  for (std::string line; std::getline(lines, line);) {
    // Told not to throw, the parser returns a discarded value for bad input. That is not an
    // object, so the next check fails and prints the line at fault.
    const nlohmann::json event = nlohmann::json::parse(line, nullptr, false);
    ASSERT_TRUE(event.is_object()) << line;
    EXPECT_TRUE(event["time"].is_string()) << line;
    events.push_back(event);
  }
  // front() and back() on an empty vector are undefined, so the test must stop here if too little
  // was logged.
  ASSERT_GE(events.size(), 2u) << run.err;
  EXPECT_EQ(events.front()["event"], "start");
  EXPECT_EQ(events.front()["tables"], 3);
  EXPECT_EQ(events.back()["event"], "summary");
  // Of the three tables, lines and orders succeed and orders_old fails. Comparing the whole object
  // also rules out further kinds of outcome in the summary.
  EXPECT_EQ(events.back()["tables"], nlohmann::json::parse(R"({"ok": 2, "failed": 1})")) << events.back();
  EXPECT_EQ(events.back()["exit_status"], 1);
  EXPECT_EQ(events.back()["failures"][0]["table"], "orders_old");
  // The end events are kept by table name, because the checks below ask for single tables.
  std::map<std::string, nlohmann::json> ends;
  size_t starts = 0;
  bool warned = false;
  for (const nlohmann::json& e : events) {
    if (e["event"] == "table_start") ++starts;
    if (e["event"] == "table_end") ends[e["table"]] = e;
    // Matches both ends of the message and leaves out the key's name between them. The flag is
    // only ever switched on, so other warnings before or after do no harm.
    if (e["event"] == "warning")
      warned = warned || (e["message"].get<std::string>().starts_with("foreign keys not created: `") &&
                          e["message"].get<std::string>().find("` on `lines`: it references `items`") != std::string::npos);
  }
  EXPECT_EQ(starts, 3u);
  EXPECT_EQ(ends["orders"]["status"], "ok");
  EXPECT_EQ(ends["orders"]["rows_written"], 200);
  EXPECT_EQ(ends["orders"]["verification"], "equal");
  EXPECT_EQ(ends["orders_old"]["status"], "failed");
  EXPECT_EQ(ends["orders_old"]["error_number"], 1050);
  EXPECT_TRUE(warned) << run.err;
  // A usage error after the start is an event too.
  const CliOutcome refused = runCli(args({"--log-format", "json", "--tables", "nothing*"}));
  EXPECT_EQ(refused.status, 2);
  // The first line alone is parsed: several JSON objects in one text, one to a line, are not one
  // valid document.
  const nlohmann::json error = nlohmann::json::parse(refused.err.substr(0, refused.err.find('\n')));
  EXPECT_EQ(error["event"], "error") << refused.err;
}

// At 80 columns the end-of-run tables keep their columns with a 62-character name, cut there with
// an ellipsis; the report has it whole.
TEST_F(CliRun, TheEndOfARunFitsEightyColumnsAndTheReportKeepsTheName) {
  const std::string name = "customer_order_line_adjustments_by_region_and_fiscal_quarter_x";
  db_->pgExec("CREATE TABLE " + name + " (id int PRIMARY KEY); INSERT INTO " + name + " SELECT generate_series(1, 10);");
  const std::string report = ::testing::TempDir() + "qb_cli_width_" + db_->name() + ".json";
  // COLUMNS sets the width, since the program's output does not go to a terminal here. The pattern
  // `c*` picks the long name, and items adds a short one beside it.
  const CliOutcome run = runCli(args({"--tables", "c*,items", "--verify", "--report", report}), {{"COLUMNS", "80"}});
  EXPECT_EQ(run.status, 0) << run.err;
  std::istringstream lines(run.err);
  size_t rows = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("20")) continue;  // a log line, its time first
    // Counts characters, not bytes: in UTF-8 the bytes of the form 10xxxxxx continue a character
    // and are passed over. The ellipsis is three bytes and counts as one, where a plain length
    // would call a line that fits too long.
    EXPECT_LT(std::count_if(line.begin(), line.end(), [](char c) { return (c & 0xC0) != 0x80; }), 80) << line;
    if (line.starts_with("customer_order_line_adju")) {
      ++rows;
      // The space after the ellipsis shows that the name was cut within its own column and does
      // not run into the next one.
      EXPECT_NE(line.find("\u2026 "), std::string::npos) << line;
    }
  }
  EXPECT_EQ(rows, 2u) << run.err;  // the summary's and the verification's
  EXPECT_EQ(tableIn(nlohmann::json::parse(readFile(report)), name)["table"], name);
  std::remove(report.c_str());
}

TEST_F(CliRun, AConfigFileCarriesTheRunAndTheCommandLineWins) {
  const std::string config = ::testing::TempDir() + "qb_cli_config_" + db_->name() + ".conf";
  const std::vector<std::string> addresses = args({});
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // a run reads it. The config holds everything a run needs, which lets the first case pass
  // nothing but --config.
  std::ofstream(config) << "from = \"" << addresses[1] << "\"\nto = \"" << addresses[3]
                        << "\"\ntables = \"items\"\nmode = \"drop\"\n";
  // In the second case --tables on the command line replaces the file's "items" and does not add
  // to it: `orders*` without `*_old` leaves orders alone.
  struct Case {
    std::vector<std::string> arguments;
    Counts converted;
  } cases[] = {
      {{"--config", config}, {{"items", "30"}}},
      {{"--config", config, "--tables", "orders*", "--exclude=*_old"}, {{"orders", "200"}}},
  };
  for (const Case& c : cases) {
    clearTarget();
    const CliOutcome run = runCli(c.arguments);
    EXPECT_EQ(run.status, 0) << c.arguments.back() << "\n" << run.err;
    EXPECT_EQ(targetCounts(), c.converted) << c.arguments.back();
  }
  std::remove(config.c_str());
}

TEST_F(CliRun, QuietSaysOnlyWhatFailedAndVerboseSaysMore) {
  // PostgreSQL stores 'infinity' as a date and MySQL has no such value, so this table fails
  // whenever it is copied while the others succeed.
  db_->pgExec("CREATE TABLE bad (d date); INSERT INTO bad VALUES ('infinity');");
  struct Case {
    std::vector<std::string> options;
    int status;
    std::vector<std::string> errParts;  // in this order
    std::vector<std::string> errAbsent;
  } cases[] = {
      {{"-q", "--tables", "items,orders"}, 0, {}, {"items", "orders", "foreign keys"}},
      {{"--quiet"}, 1, {" end bad: failed, 0 rows", "table ", "\nbad ", "failed\n", "\ntotal ", "failures:\n  bad: Error "},
       {"items", "orders "}},
      // Verbose times each statement sent, rows left out.
      {{"-v", "--tables", "items"},
       0,
       {" start items\n", " sql 0.", " s: CREATE TABLE `items`", " s: START TRANSACTION\n", " s: LOAD DATA LOCAL INFILE ", " sql ",
        " end items: ok, 30 rows", "table "},
       {"'c1'"}},
  };
  for (const Case& c : cases) {
    clearTarget();
    const CliOutcome run = runCli(args(c.options));
    const std::string label = c.options.front();
    EXPECT_EQ(run.status, c.status) << label << "\n" << run.err;
    // With no parts listed, standard error must be completely empty; the loop below would not
    // check anything in that case.
    if (c.errParts.empty()) {
      EXPECT_EQ(run.err, "") << label;
    }
    // Each search starts where the part before was found, which enforces the order of the list.
    // Once a part is missing, `at` is npos and the parts after it fail too, so the first failure
    // reported is the one to look at.
    size_t at = 0;
    for (const std::string& part : c.errParts) {
      at = run.err.find(part, at);
      EXPECT_NE(at, std::string::npos) << label << ": " << part << "\n" << run.err;
    }
    for (const std::string& part : c.errAbsent) EXPECT_EQ(run.err.find(part), std::string::npos) << label << ": " << part << "\n" << run.err;
    // The failure's text is said once, in the summary's list.
    const std::string why = "an infinite date";
    // The first and the last place of the text are the same exactly when it is not repeated.
    if (c.status != 0) {
      EXPECT_EQ(run.err.find(why), run.err.rfind(why)) << label << "\n" << run.err;
    }
  }
}

// The report file is replaced whole or not at all: each run below is held on a lock of the source
// table while the report's folder is taken away or the program killed.
TEST_F(CliRun, TheReportFileIsReplacedWholeOrNotAtAll) {
  const std::string dir = ::testing::TempDir() + "qb_cli_report_" + db_->name();
  const std::string report = dir + "/run.json";
  // Holds the run at a known point: the test's own transaction locks the source table, the program
  // blocks on reading it, `meanwhile` acts, and COMMIT lets a surviving run go on. The BEGIN has
  // to stay open over several calls, so nothing in between may end the transaction.
  const auto heldRun = [&](const std::function<void(CliProcess&)>& meanwhile) {
    db_->pgExec("BEGIN; LOCK TABLE items IN ACCESS EXCLUSIVE MODE");
    CliProcess cli(args({"--mode", "drop", "--tables", "items", "--report", report}));
    bool waiting = false;
    for (int i = 0; i < 3000 && !waiting; ++i) {
      // Inside the transaction the activity view keeps its first answer unless told to read again.
      db_->pgExec("SELECT pg_stat_clear_snapshot()");
      // Any session of this database that waits for a lock counts as the program, since nothing
      // else uses the scratch database. The loop gives up after 3000 pauses of 10 ms, about 30
      // seconds.
      waiting = db_->pgScalar("SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock' AND "
                              "datname = current_database()") != "0";
      if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // EXPECT rather than ASSERT: googletest's ASSERT returns without a value, which a lambda
    // returning an outcome cannot do. Carrying on also makes sure that the COMMIT below releases
    // the lock.
    EXPECT_TRUE(waiting);
    meanwhile(cli);
    db_->pgExec("COMMIT");
    return cli.wait();
  };
  ::mkdir(dir.c_str(), 0700);
  // Known contents to compare with afterwards; a report that was cut short or replaced would no
  // longer read "earlier".
  std::ofstream(report) << "earlier";

  // Killed half-way: the earlier report stays whole, and no temporary file is left beside it.
  const CliOutcome killed = heldRun([](CliProcess& cli) { cli.signal(SIGKILL); });
  // 128 plus the signal's number, 137 for SIGKILL, as a shell reports a program ended by a signal.
  EXPECT_EQ(killed.status, 128 + SIGKILL);
  EXPECT_EQ(readFile(report), "earlier");
  const auto entries = std::filesystem::directory_iterator(dir);
  // The one entry is run.json itself; a second would be a temporary file left behind.
  EXPECT_EQ(std::distance(begin(entries), end(entries)), 1);

  // The folder goes during the run: the table is copied all the same, so the status is 1, not 2.
  const CliOutcome lost = heldRun([&](CliProcess&) { std::filesystem::remove_all(dir); });
  EXPECT_EQ(lost.status, 1) << lost.err;
  EXPECT_NE(lost.err.find("--report: cannot write " + report), std::string::npos) << lost.err;
  // The report could not be written, but the rows are in: losing the report must not undo the
  // copy.
  EXPECT_EQ(db_->myScalar("SELECT count(*) FROM items"), "30");

  // A usage error still writes its report, with the error's text.
  ::mkdir(dir.c_str(), 0700);
  const CliOutcome refused = runCli(args({"--tables", "nothing*", "--report", report}));
  EXPECT_EQ(refused.status, 2) << refused.err;
  const nlohmann::json json = nlohmann::json::parse(readFile(report));
  EXPECT_EQ(json["exit_status"], 2);
  EXPECT_EQ(json["error"], "--tables: \"nothing*\" matches no source table");
  // An empty array and not a missing field, so a reader of the report can loop over the tables
  // without asking first.
  EXPECT_EQ(json["tables"], nlohmann::json::array());
  std::filesystem::remove_all(dir);
}

TEST_F(CliRun, TwoJobsConvertEveryTableAsOneJobDoes) {
  // The extra tables vary what two jobs must agree on: t1 has no key, t2 has times, bytes and
  // floating point values, and t3 has defaults, with nulls where the default would be 'none'.
  db_->pgExec(
      "CREATE TABLE t1 AS SELECT g AS id, md5(g::text) AS h FROM generate_series(1, 3000) g;"
      "CREATE TABLE t2 (id bigint PRIMARY KEY, ts timestamptz, b bytea, f float8);"
      "INSERT INTO t2 SELECT g, TIMESTAMPTZ '2020-01-01 00:00:00+00' + g * INTERVAL '1 hour', "
      "  decode(md5(g::text), 'hex'), g / 3.0 FROM generate_series(1, 2000) g;"
      "CREATE TABLE t3 (id int PRIMARY KEY, ok boolean DEFAULT true, note varchar(40) DEFAULT 'none');"
      "INSERT INTO t3 SELECT g, g % 2 = 0, NULL FROM generate_series(1, 500) g;");
  // A second destination beside the first, so that the results of both runs exist at the same time
  // and can be compared.
  const std::string second = db_->name() + "_j2";
  db_->myExec("CREATE DATABASE " + myQuoteIdent(second) + " CHARACTER SET utf8mb4");
  const CliOutcome one = runCli(args({"--jobs", "1"}));
  const CliOutcome two = runCli(args({"--jobs", "2"}, second));
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(two.status, 0) << two.err;
  const Counts tables = targetCounts();
  // Three tables from the sample and t1 to t3. The fixed number guards against both runs leaving
  // out the same table, which the comparison of the two would not notice.
  EXPECT_EQ(tables.size(), 6u);
  EXPECT_EQ(targetCounts(second), tables);
  // Compares definitions and values, not just counts: a row written to the wrong table or a value
  // changed by the second job would show here.
  for (const auto& [table, count] : tables)
    EXPECT_EQ(tableText(second, table), tableText(db_->name(), table)) << table;
  db_->myExec("DROP DATABASE " + myQuoteIdent(second));
}

TEST_F(CliRun, AFailingTableLeavesTheOthersDoneAndTheReportNamesIt) {
  // MySQL has no infinite date: the copy of this table fails, naming the row by its key.
  db_->pgExec("CREATE TABLE bad (id int PRIMARY KEY, d date); INSERT INTO bad VALUES (3, '2024-01-01'), (17, 'infinity');");
  const std::string report = ::testing::TempDir() + "qb_cli_report_" + db_->name() + ".json";
  const CliOutcome run = runCli(args({"--jobs", "2", "--report", report}));
  EXPECT_EQ(run.status, 1) << run.err;
  const Counts counts = targetCounts();
  // The row with id 3 is valid and still must not stay, because the failing row 17 takes the whole
  // table's copy back. The table itself remains, empty.
  EXPECT_EQ(counts.at("bad"), "0");
  EXPECT_EQ(counts.at("orders"), "200");
  EXPECT_EQ(counts.at("items"), "30");
  const nlohmann::json json = nlohmann::json::parse(readFile(report));
  std::remove(report.c_str());
  EXPECT_EQ(json["exit_status"], 1);
  const nlohmann::json bad = tableIn(json, "bad");
  EXPECT_EQ(bad["target"], "bad");
  // Both source rows are listed although none was written, so the report shows how much is
  // missing.
  EXPECT_EQ(bad["listed_rows"], 2);
  EXPECT_EQ(bad["status"], "failed");
  EXPECT_TRUE(bad["error_number"].is_number()) << bad;
  EXPECT_EQ(tableIn(json, "orders")["status"], "ok");
  EXPECT_NE(run.err.find("bad "), std::string::npos) << run.err;
  // Names the column, the key and the value, which is what a user needs to find the row in the
  // source.
  EXPECT_NE(run.err.find("column `d`, row id = 17: 'infinity': an infinite date"), std::string::npos) << run.err;
  EXPECT_NE(bad["error"].get<std::string>().find("row id = 17"), std::string::npos) << bad;
}

TEST_F(CliRun, TwoTablesOfOneDestinationNameNeverShareIt) {
  // "Orders" comes first in the listing and keeps `orders`; with two jobs the tables would otherwise
  // drop and fill the same destination table at once.
  db_->pgExec("CREATE TABLE \"Orders\" (id int PRIMARY KEY); INSERT INTO \"Orders\" VALUES (1), (2), (3);");
  const auto [run, report] =
      runCliReported(args({"--tables", "Orders,orders", "--mode", "drop", "--jobs", "2", "--names", "normalized"}));
  // One of the two tables fails, so the run as a whole does, although the other is complete.
  EXPECT_EQ(run.status, 1) << run.err;
  // 3 rows are those of "Orders"; 200, or a mixture, would mean that the second table had written
  // there too.
  EXPECT_EQ(db_->myScalar("SELECT count(*) FROM orders"), "3");
  EXPECT_EQ(tableIn(report, "Orders").value("status", ""), "ok") << run.err;
  const nlohmann::json second = tableIn(report, "orders");
  EXPECT_EQ(second.value("error_number", 0), 3367) << second;
  EXPECT_NE(second.value("error", "").find("Table \"orders\" was not converted: its destination table `orders` "
                                           "belongs to table \"Orders\""),
            std::string::npos)
      << second;
}

TEST_F(CliRun, PasswordsComeFromTheirPlacesAndNeverShow) {
  const std::string pgPassword = serverEnv()->pg.password;
  const std::string myPassword = serverEnv()->my.password;
  const std::string file = ::testing::TempDir() + "qb_cli_pw_" + db_->name();
  // The file ends in a newline, as one written by an editor would. The run that uses it succeeds,
  // so the newline is not taken as part of the password.
  std::ofstream(file) << myPassword << "\n";
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    // Changes to the program's environment: a string sets the variable, and nullopt removes it so
    // that the password has to come from the file.
    std::map<std::string, std::optional<std::string>> environment;
    // The password file's permissions during the case. With 0600 the file is accepted; with 0644,
    // readable by others, the run is refused and the message names the chmod that helps.
    mode_t fileMode;
    int status;
    const char* errPart;
  } cases[] = {
      {"source password in the address",
       {"--from", "postgresql://" + serverEnv()->pg.user + ":" + pgPassword + "@" + serverEnv()->pg.host + ":" +
                      serverEnv()->pg.port + "/" + db_->name(),
        "--to", targetUri(db_->myBoxes())},
       {}, 0600, 2, "holds a password"},
      {"destination password in the address",
       {"--from", sourceUri(db_->pgBoxes()), "--to",
        "mysql://" + serverEnv()->my.user + ":" + myPassword + "@" + serverEnv()->my.host + ":" +
            serverEnv()->my.port + "/" + db_->name()},
       {}, 0600, 2, "holds a password"},
      {"wrong MYSQL_PWD", args({"--tables", "items"}), {{"MYSQL_PWD", "not-" + myPassword}}, 0600, 2,
       "cannot open the destination"},
      {"wrong PGPASSWORD", args({"--tables", "items"}), {{"PGPASSWORD", "not-" + pgPassword}}, 0600, 2,
       "cannot open the source"},
      {"password file", args({"--tables", "items", "--to-password-file", file}), {{"MYSQL_PWD", std::nullopt}},
       0600, 0, " ok"},
      {"password file others may read", args({"--tables", "items", "--to-password-file", file}),
       {{"MYSQL_PWD", std::nullopt}}, 0644, 2, "chmod 600"},
  };
  for (const Case& c : cases) {
    clearTarget();
    ::chmod(file.c_str(), c.fileMode);
    const CliOutcome run = runCli(c.arguments, c.environment);
    EXPECT_EQ(run.status, c.status) << c.name << "\n" << run.err;
    EXPECT_NE(run.err.find(c.errPart), std::string::npos) << c.name << "\n" << run.err;
    // Both passwords are looked for in both streams in each case, also where the address itself
    // contained one. The wrong passwords are made as "not-" plus the real one, so echoing a wrong
    // one would be caught as well.
    for (const std::string& secret : {pgPassword, myPassword}) {
      EXPECT_EQ(run.err.find(secret), std::string::npos) << c.name;
      EXPECT_EQ(run.out.find(secret), std::string::npos) << c.name;
    }
  }
  std::remove(file.c_str());
}

// Ctrl-C says at once what it does, keeps the foreign keys it did not apply in a file it names,
// says which tables a drop left empty, and ends with the status shells give an interrupted program.
TEST_F(CliRun, InterruptRollsBackTheRunningTableAndKeepsTheFinishedOnes) {
  // zz_big sorts last, so the other tables are finished when it starts, and its 1.5 million rows
  // keep the copy going long enough to be interrupted. `lines` has a foreign key that is still
  // waiting at that moment.
  db_->pgExec(
      "CREATE TABLE lines (id int PRIMARY KEY, code varchar(20) CONSTRAINT lines_item REFERENCES items (code));"
      "INSERT INTO lines VALUES (1, 'c1'), (2, 'c2');"
      "CREATE TABLE zz_big (id int PRIMARY KEY, payload text);"
      "INSERT INTO zz_big SELECT g, repeat(md5(g::text), 4) FROM generate_series(1, 1500000) g;");
  const std::string folder = ::testing::TempDir() + "qb_cli_stop_" + db_->name();
  std::filesystem::create_directories(folder);
  const std::string report = folder + "/run.json";
  CliProcess cli(args({"--report", report, "--mode", "drop"}));
  ASSERT_TRUE(cli.waitForError("start zz_big", std::chrono::seconds(60)));
  // Wait until the big table's rows are streaming, then press Ctrl-C.
  bool streaming = false;
  for (int i = 0; i < 3000 && !streaming; ++i) {
    // The query text on the source shows that the rows are being read, which the "start" line
    // alone does not. The test's own session is left out by its pid, because its query contains
    // the same pattern.
    streaming = db_->pgScalar("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND state = 'active' AND pid <> pg_backend_pid() AND query LIKE "
                              "'%COPY (SELECT %zz_big%'") != "0";
    if (!streaming) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(streaming);
  cli.signal(SIGINT);
  // Two seconds is far less than the copy would take, so the message must come in answer to the
  // signal and not at the end of the table.
  EXPECT_TRUE(cli.waitForError("stopping: rolling back `zz_big` ... Ctrl-C again to quit now\n", std::chrono::seconds(2)));
  const CliOutcome run = cli.wait();
  EXPECT_EQ(run.status, 130) << run.err;
  const Counts counts = targetCounts();
  EXPECT_EQ(counts.at("orders"), "200");
  EXPECT_EQ(counts.at("items"), "30");
  // A missing table gives "none" and a readable failure, where at() would throw and end the test
  // before its other checks.
  EXPECT_EQ(counts.count("lines") ? counts.at("lines") : "none", "2") << run.err;
  EXPECT_EQ(counts.count("zz_big") ? counts.at("zz_big") : "none", "0") << run.err;
  EXPECT_NE(run.err.find("dropped already and left empty: `zz_big`\n"), std::string::npos) << run.err;
  const nlohmann::json json = nlohmann::json::parse(readFile(report));
  EXPECT_EQ(json["stopped"], true);
  EXPECT_EQ(json["exit_status"], 130);
  // Rows may have been sent before the interrupt, but the rollback took them back, so the report
  // must say 0.
  EXPECT_EQ(tableIn(json, "zz_big")["rows_written"], 0) << json;
  EXPECT_EQ(tableIn(json, "zz_big")["status"], "stopped") << json;
  // The key is named, and its file, beside the report, applies it once the tables are complete.
  ASSERT_TRUE(json["constraints_file"].is_string()) << json;
  // The path is taken from the report and then looked for in standard error, so both must name the
  // same file.
  const std::string keys = json["constraints_file"];
  EXPECT_EQ(std::filesystem::path(keys).parent_path(), std::filesystem::path(folder));
  EXPECT_NE(run.err.find("foreign keys not applied (stopped): `lines_item` on `lines`; written to " + keys + "\n"),
            std::string::npos)
      << run.err;
  // No key may exist yet; otherwise the file applied next would not be what creates it.
  EXPECT_EQ(db_->myScalar("SELECT count(*) FROM information_schema.referential_constraints WHERE constraint_schema = '" +
                          db_->name() + "'"),
            "0");
  // The file is run just as it was written, which proves that it holds complete statements a user
  // can apply.
  db_->myExec(readFile(keys));
  EXPECT_EQ(db_->myScalar("SELECT count(*) FROM information_schema.referential_constraints WHERE constraint_schema = '" +
                          db_->name() + "'"),
            "1");
  std::filesystem::remove_all(folder);
}

TEST_F(CliRun, ALostDestinationIsSaidOnceAndTheRestAreNotStarted) {
  // The name n_big sorts after items and before orders, so at the moment of the loss one table is
  // finished, one is running and two are still waiting.
  db_->pgExec(
      "CREATE TABLE n_big (id int PRIMARY KEY, payload text);"
      "INSERT INTO n_big SELECT g, repeat(md5(g::text), 4) FROM generate_series(1, 1500000) g;");
  // A server of the test's own, because it is killed below and the other tests need the shared one
  // to stay up.
  PrivateMariaDb server(/*tls=*/false);
  const std::string report = ::testing::TempDir() + "qb_cli_lost_" + db_->name() + ".json";
  CliProcess cli({"--from", sourceUri(db_->pgBoxes()), "--to", targetUri(server.boxes()), "--report", report},
                 {{"MYSQL_PWD", server.boxes().password}});
  ASSERT_TRUE(cli.waitForError("start n_big", std::chrono::seconds(60)));
  bool streaming = false;
  for (int i = 0; i < 3000 && !streaming; ++i) {
    streaming = db_->pgScalar("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND state = 'active' AND pid <> pg_backend_pid() AND query LIKE "
                              "'%COPY (SELECT %n_big%'") != "0";
    if (!streaming) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(streaming);
  const auto killedAt = std::chrono::steady_clock::now();
  server.kill();
  const CliOutcome run = cli.wait();
  // The tables still waiting must not each try the dead server in turn; the limit of ten seconds
  // would show that.
  EXPECT_LT(std::chrono::steady_clock::now() - killedAt, std::chrono::seconds(10)) << "the rest must fail at once";
  EXPECT_EQ(run.status, 1) << run.err;

  const nlohmann::json json = nlohmann::json::parse(readFile(report));
  std::remove(report.c_str());
  EXPECT_EQ(tableIn(json, "items")["status"], "ok") << json;
  const nlohmann::json big = tableIn(json, "n_big");
  // Must hold before the number is read: turning a missing JSON value into a number throws.
  ASSERT_TRUE(big.contains("error_number")) << json;
  const long error = big["error_number"];
  // MySQL clients report a connection lost during a query as 2013 and one found already gone as
  // 2006. Which of them appears depends on the moment the server died, so both are accepted.
  EXPECT_TRUE(error == 2013 || error == 2006) << big;
  // The loss is said once; the tables after it are not started, not failed with its text.
  for (const char* table : {"orders", "orders_old"}) {
    EXPECT_EQ(tableIn(json, table)["status"], "not started") << table << "\n" << json;
    // A table that was never tried has no error of its own, so the field must be absent
    // altogether.
    EXPECT_FALSE(tableIn(json, table).contains("error_number")) << table << "\n" << json;
  }
  EXPECT_NE(run.err.find("the destination was lost (Error " + std::to_string(error)), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("; 2 tables not started\n"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("\n  orders: Error"), std::string::npos) << run.err;

  // The same server comes back with what it had committed, so the checks below show what really
  // survived and not what the report claims.
  server.restart();
  const auto scalar = [&server](const std::string& sql) { return server.scalar(sql); };
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM items"), "30");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM n_big"), "0") << "the copy was one transaction";
  // orders and orders_old are absent, which confirms that they were not started. The state table
  // stays after a failed run and records how far each table came.
  EXPECT_EQ(scalar("SELECT GROUP_CONCAT(table_name ORDER BY table_name) FROM information_schema.tables "
                   "WHERE table_schema = DATABASE()"),
            "items,n_big,quillbridge_run_state");
  // What --resume would keep and what it would make again.
  EXPECT_EQ(scalar("SELECT GROUP_CONCAT(table_name, ' ', stage ORDER BY table_name) FROM quillbridge_run_state"),
            "items copied,n_big copying");
}

}  // namespace
}  // namespace qb::test
