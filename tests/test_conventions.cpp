#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/error.h"
#include "support/cli_process.h"
#include "support/cli_report.h"
#include "support/mysql8_rules.h"
#include "support/server_global.h"
#include "support/scratch_cli.h"
#include "support/servers.h"

namespace qb::test {
namespace {

// A small application as an ORM leaves it: uuid keys, a duration, json documents (one in the text it
// was given), named indexes, and a check of the same name on two tables.
constexpr const char* kApplication = R"(
CREATE TABLE app_user (id uuid PRIMARY KEY, email varchar(254) NOT NULL, name text, age int,
                       CONSTRAINT app_user_age_check CHECK (age >= 0), CONSTRAINT nonnegative CHECK (age < 200));
CREATE UNIQUE INDEX app_user_email_uniq ON app_user (email);
CREATE INDEX app_user_name_6b1d4f_idx ON app_user (name);
CREATE TABLE app_task (id uuid PRIMARY KEY, owner_id uuid NOT NULL REFERENCES app_user (id), spent interval DEFAULT '00:10:00',
                       meta jsonb, points int, note json, CONSTRAINT nonnegative CHECK (points >= 0));
CREATE INDEX app_task_owner_id_idx ON app_task (owner_id);
INSERT INTO app_user VALUES ('A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11', 'Ann@Example.org', 'Ann', 30),
                            ('00000000-0000-0000-0000-000000000002', 'bob@example.org', 'Bob', 40);
INSERT INTO app_task VALUES
  ('11111111-1111-1111-1111-111111111111', 'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11', '01:30:00', '{"b": 1, "a": [1, 2]}', 1,
   '{"k" : 1,"j":[1 ,2]}'),
  ('22222222-2222-2222-2222-222222222222', 'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11', '-1 days +01:00:00.5', 'null', 2, NULL),
  ('33333333-3333-3333-3333-333333333333', '00000000-0000-0000-0000-000000000002', '2 days', NULL, 3, '[]');
)";

// What the application asks of the destination, and what it must get under each convention.
struct Lookup {
  const char* what;
  const char* sql;
  const char* portable;
  const char* django;
};

constexpr Lookup kLookups[] = {
    {"the uuid in the form the ORM writes finds its row",
     "SELECT IFNULL(MAX(name), 'none') FROM app_user WHERE id = "
     "IF(CHARACTER_MAXIMUM_LENGTH_OF_ID = 32, 'a0eebc999c0b4ef8bb6d6bb9bd380a11', 'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11')",
     "Ann", "Ann"},
    {"a join over uuid keys", "SELECT COUNT(*) FROM app_task t JOIN app_user u ON u.id = t.owner_id", "3", "3"},
    {"the uuid column's type", "SELECT COLUMN_TYPE FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() "
     "AND TABLE_NAME = 'app_user' AND COLUMN_NAME = 'id'", "char(36)", "char(32)"},
    {"interval arithmetic: the sum of the durations",
     "SELECT IF(DATA_TYPE_OF_SPENT = 'bigint', SUM(spent), GROUP_CONCAT(spent ORDER BY points SEPARATOR '|')) FROM app_task",
     "01:30:00|-1 days +01:00:00.5|2 days", "95400500000"},
    {"a filter on a duration", "SELECT IF(DATA_TYPE_OF_SPENT = 'bigint', (SELECT COUNT(*) FROM app_task WHERE spent > 3600000000), 'text') "
     , "text", "2"},
    {"a case-insensitive search", "SELECT COUNT(*) FROM app_user WHERE email LIKE '%EXAMPLE.ORG'", "0", "2"},
    {"an exact lookup without case", "SELECT COUNT(*) FROM app_user WHERE email = 'ann@example.org'", "0", "1"},
    {"the json document reads as JSON", "SELECT JSON_EXTRACT(meta, '$.a[1]') FROM app_task WHERE points = 1", "2", "2"},
};

// The column facts the lookups above branch on, put in place of their names.
std::string withFacts(ScratchDatabases& db, std::string sql) {
  const auto fact = [&](const char* table, const char* column, const char* field) {
    return db.myScalar(std::string("SELECT ") + field + " FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = "
                       "DATABASE() AND TABLE_NAME = '" + table + "' AND COLUMN_NAME = '" + column + "'");
  };
  const std::pair<std::string, std::string> facts[] = {
      {"CHARACTER_MAXIMUM_LENGTH_OF_ID", fact("app_user", "id", "CHARACTER_MAXIMUM_LENGTH")},
      {"DATA_TYPE_OF_SPENT", "'" + fact("app_task", "spent", "DATA_TYPE") + "'"},
  };
  for (const auto& [name, value] : facts)
    for (size_t at; (at = sql.find(name)) != std::string::npos;) sql.replace(at, name.size(), value);
  return sql;
}

class Conventions : public ::testing::Test {
 protected:
  void SetUp() override { QB_REQUIRE_SERVERS(); }
};

// The application moved under each convention and dialect, then used: its lookups, its next
// migration (an index dropped and a check relaxed by the source's names) and its keys.
TEST_F(Conventions, TheApplicationWorksOnTheCopy) {
  for (const char* dialect : {"mariadb", "mysql8"})
    for (const char* conventions : {"portable", "django"}) {
      SCOPED_TRACE(std::string(dialect) + " " + conventions);
      const bool django = std::string(conventions) == "django";
      ScratchDatabases db;
      db.pgExec(kApplication);
      const std::map<std::string, std::optional<std::string>> env{{"QB_TARGET_DIALECT", dialect}};

      const CliOutcome script = runCli(cliArgs(db, {"--conventions", conventions, "--script", "-"}), env);
      ASSERT_EQ(script.status, 0) << script.err;
      if (std::string(dialect) == "mysql8") {
        MySql8Rules rules;
        rules.check(script.out);
        EXPECT_EQ(rules.violations(), std::vector<std::string>{}) << script.out;
      }

      const CliOutcome check = runCli(cliArgs(db, {"--conventions", conventions, "--check"}), env);
      // The changes a convention makes are listed as such; portable makes none to these columns.
      const auto listedAsChange = [&](const std::string& reason) {
        const size_t at = check.out.find(reason);
        if (at == std::string::npos) return false;
        const size_t line = check.out.rfind('\n', at) + 1;
        return check.out.compare(line, 12, "  [changes] ") == 0;
      };
      EXPECT_EQ(listedAsChange("uuid stored as its 32 hex digits"), django) << check.out;
      EXPECT_EQ(listedAsChange("interval stored as bigint microseconds"), django) << check.out;
      EXPECT_EQ(listedAsChange("text compares under utf8mb4_"), django) << check.out;
      EXPECT_EQ(check.status, 0) << check.out;

      const CliOutcome run = runCli(cliArgs(db, {"--conventions", conventions, "--verify"}), env);
      ASSERT_EQ(run.status, 0) << run.out << run.err;

      for (const Lookup& l : kLookups) {
        SCOPED_TRACE(l.what);
        EXPECT_EQ(db.myScalar(withFacts(db, l.sql)), django ? l.django : l.portable);
      }

      // The application's keys still refuse what they refused: the same uuid in the ORM's form.
      const std::string annId = django ? "'a0eebc999c0b4ef8bb6d6bb9bd380a11'" : "'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'";
      EXPECT_EQ(destinationError(db, "INSERT INTO app_user (id, email) VALUES (" + annId + ", 'other@example.org')"), 1062);
      // Deleting a user that tasks reference fails as the foreign key says.
      EXPECT_EQ(destinationError(db, "DELETE FROM app_user WHERE id = " + annId), 1451);

      // A default takes the column's form.
      EXPECT_EQ(destinationError(db, "INSERT INTO app_task (id, owner_id, points) SELECT REPLACE(id, '1', '4'), owner_id, 4 FROM "
                            "app_task WHERE points = 1"), 0);
      EXPECT_EQ(db.myScalar("SELECT spent FROM app_task WHERE points = 4"), django ? "600000000" : "00:10:00");

      // The next migration: by the source's names.
      EXPECT_EQ(destinationError(db, "DROP INDEX app_user_name_6b1d4f_idx ON app_user"), 0);
      EXPECT_EQ(destinationError(db, "ALTER TABLE app_user DROP CONSTRAINT app_user_age_check"), 0);
      EXPECT_EQ(destinationError(db, "UPDATE app_user SET age = -1 WHERE id = " + annId), 0);
      // MySQL 8 keeps check names per schema: the later table by name (app_user) takes a suffix.
      const std::string userCheck = std::string(dialect) == "mysql8" ? "nonnegative_app_user" : "nonnegative";
      EXPECT_EQ(destinationError(db, "ALTER TABLE app_task DROP CONSTRAINT nonnegative"), 0);
      EXPECT_EQ(destinationError(db, "ALTER TABLE app_user DROP CONSTRAINT " + userCheck), 0);
    }
}

// The window's rule stays on request: prefixed names.
TEST_F(Conventions, PrefixedNamesOnRequest) {
  ScratchDatabases db;
  db.pgExec(kApplication);
  const CliOutcome run = runCli(cliArgs(db, {"--index-names", "prefixed"}));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(db.myScalar("SELECT GROUP_CONCAT(DISTINCT INDEX_NAME ORDER BY INDEX_NAME) FROM information_schema.STATISTICS "
                        "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = 'app_user'"),
            "app_user_app_user_email_uniq_ndx,app_user_app_user_name_6b1d4f_idx_ndx,PRIMARY");
  EXPECT_EQ(db.myScalar("SELECT GROUP_CONCAT(CONSTRAINT_NAME ORDER BY CONSTRAINT_NAME) FROM "
                        "information_schema.CHECK_CONSTRAINTS WHERE CONSTRAINT_SCHEMA = DATABASE() AND TABLE_NAME = 'app_user'"),
            "app_user_app_user_age_check,app_user_nonnegative");
}

// What django cannot hold fails before the copy (the check) and in it (the row, by its key); values
// a case-insensitive collation makes equal are failures of the check with an example.
TEST_F(Conventions, DjangoRefusesWhatItCannotHold) {
  ScratchDatabases db;
  db.pgExec("CREATE TABLE spans (id int PRIMARY KEY, spent interval); "
            "INSERT INTO spans VALUES (1, '3 days'), (2, '1 mon 2 days'), (3, '-2 years'); "
            "CREATE TABLE logins (id int PRIMARY KEY, email text UNIQUE); "
            "INSERT INTO logins VALUES (1, 'ann@example.org'), (2, 'Ann@Example.org'), (3, 'bob@example.org'), "
            "(4, 'bob@example.org '), (5, 'zoë@example.org'), (6, 'zoe@example.org')");
  const CliOutcome check = runCli(cliArgs(db, {"--conventions", "django", "--check"}));
  EXPECT_EQ(check.status, 1);
  EXPECT_NE(check.out.find("  [fails] spent: an interval of months or years has no fixed number of microseconds: 2 rows, e.g. id = 2\n"),
            std::string::npos)
      << check.out;
  EXPECT_NE(check.out.find("  [fails] email: unique key \"logins_email_key\": values equal under utf8mb4_unicode_nopad_ci (differing "
                           "in case, accents only) in 2 groups of rows, which the destination's key refuses: 4 rows, "
                           "e.g. email = Ann@Example.org\n"),
            std::string::npos)
      << check.out;

  const auto [run, report] = runCliReported(cliArgs(db, {"--conventions", "django", "--tables", "spans"}));
  EXPECT_EQ(run.status, 1);
  const std::string error = tableIn(report, "spans").value("error", "");
  EXPECT_NE(error.find("an interval of months or years has no fixed number of microseconds"), std::string::npos) << run.err;
  EXPECT_NE(error.find("id = 2"), std::string::npos) << run.err;
  // The same table under portable keeps the interval's text and copies.
  EXPECT_EQ(runCli(cliArgs(db, {"--tables", "spans", "--mode", "drop", "--verify"})).status, 0);
  EXPECT_EQ(db.myScalar("SELECT spent FROM spans WHERE id = 2"), "1 mon 2 days");
}

}  // namespace
}  // namespace qb::test
