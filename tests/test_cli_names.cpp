/*
 * Checks the names a run gives to tables, columns and foreign keys in the destination, and that
 * `--check` and the verification agree with them. Each test fills a scratch source, runs the
 * program and asks the destination's information_schema what is there. Names change where MySQL's
 * rules are narrower than PostgreSQL's: foreign keys share one name space per database, column
 * names ignore case, and table names may too. A later `--verify-only` is a run of its own and has
 * to arrive at the same names again.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/cli_process.h"
#include "support/private_mariadb.h"
#include "support/scratch_cli.h"
#include "support/servers.h"

namespace qb::test {
namespace {

// An application's names: blanks, case, unicode, a framework's key names, and two keys of one name
// in two tables (PostgreSQL names keys within their table, MySQL within the database).
constexpr const char* kNamedSource = R"(
CREATE TABLE "Customer" (id int PRIMARY KEY, "Full Name" text);
CREATE TABLE "Order Details" ("Order ID" int PRIMARY KEY, "Customer" int CONSTRAINT "Order Details_Customer_fkey"
                              REFERENCES "Customer", "Menge Ü" int);
CREATE TABLE comments (id int PRIMARY KEY, post_id int CONSTRAINT comments_post_id_fkey REFERENCES "Customer");
CREATE TABLE notes (id int PRIMARY KEY, c int CONSTRAINT shared_fk REFERENCES "Customer");
CREATE TABLE tags (id int PRIMARY KEY, c int CONSTRAINT shared_fk REFERENCES "Customer");
INSERT INTO "Customer" VALUES (1, 'Ada');
INSERT INTO "Order Details" VALUES (10, 1, 3);
INSERT INTO comments VALUES (1, 1);
)";

// BINARY sorts by bytes, so capitals come before small letters whatever the collation: `Order
// Details` before `comments`. The expected strings rely on that order.
constexpr const char* kTables =
    "SELECT GROUP_CONCAT(TABLE_NAME ORDER BY BINARY TABLE_NAME) FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE()";
// Sorting by table alone gives a fixed order, since no table here has more than one foreign key.
constexpr const char* kKeys =
    "SELECT GROUP_CONCAT(CONCAT(TABLE_NAME, ':', CONSTRAINT_NAME) ORDER BY BINARY TABLE_NAME) "
    "FROM information_schema.REFERENTIAL_CONSTRAINTS WHERE CONSTRAINT_SCHEMA = DATABASE()";
// Looks for both spellings, so that one query serves the plain and the normalized case.
constexpr const char* kDetailColumns =
    "SELECT GROUP_CONCAT(COLUMN_NAME ORDER BY ORDINAL_POSITION) FROM information_schema.COLUMNS "
    "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME IN ('Order Details', 'order_details')";

// `shared_fk` shows how the two rules differ. As spelled, `notes` keeps the name and `tags` gets
// `shared_fk_2`; normalized, the table's name goes in front, giving `notes_shared_fk` and
// `tags_shared_fk`, and no suffix is needed.
TEST(CliNames, TheSourcesNamesArriveAsSpelledAndTheWindowsRuleOnRequest) {
  QB_REQUIRE_SERVERS();
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::vector<std::pair<std::string, std::string>> expected;  // a destination query, its answer
  } cases[] = {
      {"as the source spells them",
       {},
       {{kTables, "Customer,Order Details,comments,notes,tags"},
        {kDetailColumns, "Order ID,Customer,Menge Ü"},
        {kKeys, "Order Details:Order Details_Customer_fkey,comments:comments_post_id_fkey,notes:shared_fk,"
                "tags:shared_fk_2"},
        // The application's queries find what it made.
        {"SELECT `Full Name` FROM `Customer` JOIN `Order Details` ON `Customer`.id = `Order Details`.`Customer`", "Ada"}}},
      {"normalized",
       {"--names", "normalized"},
       {{kTables, "comments,customer,notes,order_details,tags"},
        {kDetailColumns, "order_id,customer,menge_ü"},
        {kKeys, "comments:comments_comments_post_id_fkey,notes:notes_shared_fk,order_details:order_details_Order "
                "Details_Customer_fkey,tags:tags_shared_fk"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDatabases db;
    db.pgExec(kNamedSource);
    // Kept for the second run: the verification has to be given the same `--names` choice, or it
    // would look for the tables under other names.
    std::vector<std::string> options = c.options;
    const CliOutcome run = runCli(cliArgs(db, options));
    ASSERT_EQ(run.status, 0) << run.err;
    for (const auto& [query, answer] : c.expected) EXPECT_EQ(db.myScalar(query), answer) << query;
    options.push_back("--verify-only");
    const CliOutcome verify = runCli(cliArgs(db, options));
    EXPECT_EQ(verify.status, 0) << verify.err;
  }
}

// A framework's migration drops a key by the name PostgreSQL gave it; --check names the one key the
// database would otherwise hold twice.
TEST(CliNames, AKeyIsFoundByItsSourceNameAndTheCheckNamesEveryChange) {
  QB_REQUIRE_SERVERS();
  ScratchDatabases db;
  db.pgExec(kNamedSource);
  // `note ` ends in a blank, and `Id` and `id` differ by case alone, which PostgreSQL allows. The
  // later column of the pair is the one renamed, so `Id` stays and `id` becomes `id_2`.
  db.pgExec("CREATE TABLE padded (\"note \" int, \"Id\" int, id int)");
  const CliOutcome check = runCli(cliArgs(db, {"--check"}));
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  // The first text begins with the table's heading line, which ties the finding to `tags` and not
  // to `notes`, where `shared_fk` keeps its name.
  for (const char* finding : {
           "tags:\n  [changes] (table): foreign key `shared_fk` becomes `shared_fk_2`: another foreign key of the "
           "database is so named, and MySQL names keys within the database\n",
           "  [changes] note : column \"note \" becomes `note_`: MySQL takes no name ending in a blank\n",
           "  [changes] id: column \"id\" becomes `id_2`: MySQL compares column names without case\n",
       })
    EXPECT_NE(check.out.find(finding), std::string::npos) << finding << "\n" << check.out;
  EXPECT_NE(check.out.find("comments: would convert unchanged\n"), std::string::npos) << check.out;

  const CliOutcome run = runCli(cliArgs(db, {}));
  ASSERT_EQ(run.status, 0) << run.err;
  // 0 means the statement raised no error. Dropping a foreign key that does not exist is an error,
  // so these two lines prove the names by using them.
  EXPECT_EQ(destinationError(db, "ALTER TABLE comments DROP FOREIGN KEY comments_post_id_fkey"), 0);
  EXPECT_EQ(destinationError(db, "ALTER TABLE tags DROP FOREIGN KEY shared_fk_2"), 0);
  EXPECT_EQ(db.myScalar("SELECT GROUP_CONCAT(COLUMN_NAME ORDER BY ORDINAL_POSITION) FROM information_schema.COLUMNS "
                        "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = 'padded'"),
            "note_,Id,id_2");
}

// A key of a table the run leaves alone holds the name already: the run's key takes a suffix rather
// than failing, the check says so, and the verification finds it under that name.
TEST(CliNames, AKeyNameTheDestinationHoldsAlreadyTakesASuffix) {
  QB_REQUIRE_SERVERS();
  ScratchDatabases db;
  db.pgExec(kNamedSource);
  // Made before the run, in a table the source lacks. The key points at its own table, so it needs
  // nothing from the copy.
  db.myExec("CREATE TABLE keeper (id int PRIMARY KEY, k int, CONSTRAINT comments_post_id_fkey FOREIGN KEY (k) "
            "REFERENCES keeper (id))");
  const CliOutcome check = runCli(cliArgs(db, {"--check"}));
  EXPECT_NE(check.out.find("comments:\n  [changes] (table): foreign key `comments_post_id_fkey` becomes "
                           "`comments_post_id_fkey_2`: another foreign key of the database is so named"),
            std::string::npos)
      << check.out;
  const CliOutcome run = runCli(cliArgs(db, {"--verify"}));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(db.myScalar("SELECT CONSTRAINT_NAME FROM information_schema.REFERENTIAL_CONSTRAINTS WHERE "
                        "CONSTRAINT_SCHEMA = DATABASE() AND TABLE_NAME = 'comments'"),
            "comments_post_id_fkey_2");
  // By now the destination holds both names, and the one with the suffix belongs to `comments`
  // itself. A separate run must still settle on it and not move on to a further suffix.
  EXPECT_EQ(runCli(cliArgs(db, {"--verify-only"})).status, 0);
}

// A destination whose lower_case_table_names is 1 takes "Customer" and "customer" as one table: the
// later in the run's order is renamed, the check says so, and the key to it follows it.
TEST(CliNames, ACaseClashUnderLowerCaseTableNamesRenamesTheLaterTable) {
  QB_REQUIRE_SERVERS();
  ScratchDatabases db;
  // The row counts differ, one against two, so mixed-up tables would show. The key of `customer`
  // refers to its own table, so after the renaming both of its ends must read `customer_2`.
  db.pgExec(R"(
    CREATE TABLE "Customer" (id int PRIMARY KEY, n text);
    CREATE TABLE customer (id int PRIMARY KEY, parent int CONSTRAINT customer_parent_fkey REFERENCES customer);
    INSERT INTO "Customer" VALUES (1, 'A');
    INSERT INTO customer VALUES (1, NULL), (2, 1);)");
  // lower_case_table_names is fixed when a server starts and cannot be switched for one test, so
  // this test starts a server of its own.
  PrivateMariaDb server(/*tls=*/false, "--lower-case-table-names=1");
  const std::vector<std::string> to = {"--from", sourceUri(db.pgBoxes()), "--to", targetUri(server.boxes())};
  // Puts both addresses before the given options and hands the private server's password over in
  // the environment.
  const auto cli = [&](std::vector<std::string> extra) {
    extra.insert(extra.begin(), to.begin(), to.end());
    return runCli(extra, {{"MYSQL_PWD", server.boxes().password}});
  };
  const CliOutcome check = cli({"--check"});
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  EXPECT_NE(check.out.find("customer:\n  [changes] (table): table \"customer\" becomes `customer_2`: another table of the "
                           "run has the name but for case, and the destination's lower_case_table_names takes both as one\n"),
            std::string::npos)
      << check.out;
  const CliOutcome run = cli({"--verify"});
  EXPECT_EQ(run.status, 0) << run.err;
  // With this setting the server stores table names in lower case, so `Customer` is listed as
  // `customer`.
  EXPECT_EQ(server.scalar("SELECT GROUP_CONCAT(TABLE_NAME ORDER BY TABLE_NAME) FROM information_schema.TABLES "
                          "WHERE TABLE_SCHEMA = 'qb'"),
            "customer,customer_2");
  // The old spelling still works, as the server folds the name on lookup; the value shows that
  // this is the first table and not the renamed one.
  EXPECT_EQ(server.scalar("SELECT n FROM `Customer` WHERE id = 1"), "A");
  EXPECT_EQ(server.scalar("SELECT COUNT(*) FROM customer_2"), "2");
  EXPECT_EQ(server.scalar("SELECT CONCAT(TABLE_NAME, '>', REFERENCED_TABLE_NAME) FROM "
                          "information_schema.REFERENTIAL_CONSTRAINTS WHERE CONSTRAINT_SCHEMA = 'qb'"),
            "customer_2>customer_2");
  EXPECT_EQ(cli({"--verify-only"}).status, 0);
}

}  // namespace
}  // namespace qb::test
