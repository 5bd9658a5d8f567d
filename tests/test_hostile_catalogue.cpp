#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/error.h"
#include "support/cli_process.h"
#include "support/mysql8_rules.h"
#include "support/scratch_cli.h"
#include "support/servers.h"

namespace qb::test {
namespace {

// A schema's owner writes names, defaults, comments and check literals meant to close our quoting
// and run statements of their own; each reaches the destination as exactly the value it is, or is
// listed as not converted, and no statement of theirs runs (no "pwned" table anywhere).
TEST(HostileCatalogue, SourceTextNeverBecomesAStatement) {
  QB_REQUIRE_SERVERS();
  ScratchDatabases db;
  db.pgExec(R"sql(
    CREATE TYPE mood AS ENUM ('ok', 'x\''); CREATE TABLE pwned9 (i int); -- ');
    CREATE FUNCTION "a\"(text) RETURNS text LANGUAGE sql IMMUTABLE AS $$ SELECT $1 $$;
    CREATE TABLE "t'; `x` \"" ;--" (
      id int PRIMARY KEY,
      "c`\'; DROP TABLE y; --" text DEFAULT 'v\''); CREATE TABLE pwned1 (i int); -- ',
      called text DEFAULT "a\"('''); CREATE TABLE pwned2 (i int); -- '),
      "line
CREATE TABLE pwned3 (i int);
-- " text DEFAULT E'semi;colon\\\n',
      k text CHECK (k <> E'\\''); CREATE TABLE pwned4 (i int); -- '),
      p int,
      e mood DEFAULT 'x\''); CREATE TABLE pwned9 (i int); -- ');
    CREATE TABLE parent (id int PRIMARY KEY);
    ALTER TABLE "t'; `x` \"" ;--" ADD CONSTRAINT "fk
CREATE TABLE pwned5 (i int);
-- " FOREIGN KEY (p) REFERENCES parent (id) DEFERRABLE;
    CREATE UNIQUE INDEX "ix
CREATE TABLE pwned6 (i int);
-- " ON "t'; `x` \"" ;--" (k) WHERE k <> E'x\nCREATE TABLE pwned7 (i int);\n-- ';
    COMMENT ON TABLE "t'; `x` \"" ;--" IS E'it''s \\'' ); CREATE TABLE pwned8 (i int); --\nnext';
    COMMENT ON COLUMN "t'; `x` \"" ;--".k IS E'\\\\''';
    INSERT INTO parent VALUES (1);
    INSERT INTO "t'; `x` \"" ;--" (id, k, p) VALUES (1, 'ok', 1);
  )sql");
  const CliOutcome dry = runCli(cliArgs(db, {"--script", "-"}), {{"QB_TARGET_DIALECT", "mysql8"}});
  ASSERT_EQ(dry.status, 0) << dry.err;
  const CliOutcome run = runCli(cliArgs(db));
  ASSERT_EQ(run.status, 0) << run.err << run.out;
  const CliOutcome check = runCli(cliArgs(db, {"--check"}));
  EXPECT_NE(check.out.find("default \"called\" is not converted: MySQL has no translation of the function \"a\\\""),
            std::string::npos)
      << check.out;

  EXPECT_EQ(db.myScalar("SELECT COUNT(*) FROM information_schema.tables WHERE table_name LIKE 'pwned%'"), "0");
  // Names arrive as the source spells them, a trailing blank as "_".
  const std::string table = "`t'; ``x`` \\\" ;--`";
  EXPECT_EQ(db.myScalar("SELECT COUNT(*) FROM " + table + " WHERE k = 'ok' AND p = 1"), "1");
  db.myExec("INSERT INTO " + table + " (id, k) VALUES (2, 'two')");
  const std::string row = " FROM " + table + " WHERE id = 2";
  EXPECT_EQ(db.myScalar("SELECT `c``\\'; DROP TABLE y; --`" + row), "v\\'); CREATE TABLE pwned1 (i int); -- ");
  EXPECT_EQ(db.myScalar("SELECT called" + row), "NULL");
  EXPECT_EQ(db.myScalar("SELECT e" + row), "x\\'); CREATE TABLE pwned9 (i int); -- ");  // the call is listed, the column has no default
  EXPECT_EQ(db.myScalar("SELECT HEX(`line\nCREATE TABLE pwned3 (i int);\n--_`)" + row), "73656D693B636F6C6F6E5C0A");
  EXPECT_EQ(destinationError(db, "INSERT INTO " + table + " (id, k) VALUES (3, '\\\\''); CREATE TABLE pwned4 (i int); -- ')"),
            4025);  // the check holds the literal exactly
  EXPECT_EQ(db.myScalar("SELECT table_comment FROM information_schema.tables WHERE table_schema = DATABASE() AND "
                        "table_name LIKE 't%'"),
            "it's \\' ); CREATE TABLE pwned8 (i int); --\nnext");
  EXPECT_EQ(db.myScalar("SELECT column_comment FROM information_schema.columns WHERE table_schema = DATABASE() AND "
                        "column_name = 'k'"),
            "\\\\'");
}

// Expressions nested thousands deep and literals tens of thousands of characters long, which
// PostgreSQL takes: the table converts, what is past the translation's bounds is listed, the rest holds.
TEST(HostileCatalogue, DeepAndLongExpressions) {
  QB_REQUIRE_SERVERS();
  ScratchDatabases db;
  // MariaDB keeps a table's defaults and checks within 64 KiB of definition (1117): the values here
  // fit it; the translator's own tests take the longer ones.
  const std::string hex = std::string(20000, 'a');
  std::string sum;
  for (int i = 0; i < 3000; ++i) sum += " + 1";
  const struct {
    const char* name;
    std::string check;   // "" for none
    const char* listed;  // a part of the reason it is listed with
  } cases[] = {
      // PostgreSQL prints the sum as 3,000 nested parentheses.
      {"deep", "n" + sum + " > 0", "nested more than 100"},
      {"digits", "n < " + std::string(40000, '9'), "number of more than 100"},
      {"text", "s <> '" + std::string(20000, 'x') + "'", ""},
  };
  std::string sql = "CREATE TABLE long_values (id int PRIMARY KEY, n numeric, s text, b bytea DEFAULT '\\x" + hex + "'";
  for (const auto& c : cases) sql += ", CONSTRAINT " + std::string(c.name) + " CHECK (" + c.check + ")";
  db.pgExec(sql + "); INSERT INTO long_values (id, n, s) VALUES (1, 1, 'a')");
  const CliOutcome check = runCli(cliArgs(db, {"--check"}));
  for (const auto& c : cases) {
    const std::string line = std::string("check \"") + c.name + "\" is not converted";
    if (*c.listed) {
      EXPECT_NE(check.out.find(line), std::string::npos) << c.name << "\n" << check.out.substr(0, 2000);
      EXPECT_NE(check.out.find(c.listed), std::string::npos) << c.name;
    } else {
      EXPECT_EQ(check.out.find(line), std::string::npos) << c.name;
    }
  }
  const CliOutcome run = runCli(cliArgs(db, {"--verify"}));
  ASSERT_EQ(run.status, 0) << run.err.substr(0, 2000);
  db.myExec("INSERT INTO long_values (id, n, s) VALUES (2, 2, 'b')");
  EXPECT_EQ(db.myScalar("SELECT HEX(b) = '" + hex + "' FROM long_values WHERE id = 2"), "1");
  EXPECT_EQ(destinationError(db, "INSERT INTO long_values (id, n, s) VALUES (3, 3, '" + std::string(20000, 'x') + "')"), 4025);
}

// INSERT INTO table (id, columns) VALUES (id, values), from `row`, "(columns) VALUES (values)".
std::string insertOf(const std::string& table, int id, const std::string& row) {
  const size_t values = row.find(") VALUES (");
  return "INSERT INTO " + table + " (id, " + row.substr(1, values - 1) + ") VALUES (" + std::to_string(id) + ", " +
         row.substr(values + 10);
}

// Defaults and checks of real schemas that MySQL can hold: each table converts, copies, and its
// default or check acts on the destination as on the source.
TEST(HostileCatalogue, DefaultsAndChecksMySqlHolds) {
  QB_REQUIRE_SERVERS();
  ScratchDatabases db;
  const struct {
    const char* table;
    const char* pg;       // the column definitions after "id int PRIMARY KEY, "
    const char* row;      // a row the source holds, columns after id
    const char* accepted; // an INSERT's column list and values, after id, the destination takes
    const char* refused;  // ... and one its check refuses ("" for none)
  } cases[] = {
      {"uuid_default", "u uuid NOT NULL DEFAULT gen_random_uuid()", "(u) VALUES ('00000000-0000-0000-0000-000000000001')",
       "(x) VALUES (DEFAULT)", ""},
      {"array_default", "a bigint[] NOT NULL DEFAULT ARRAY[]::bigint[], t text[] DEFAULT '{}'::text[]",
       "(a) VALUES ('{1,2}')", "(x) VALUES (DEFAULT)", ""},
      {"pattern", "code text CHECK (code ~ '^[A-Z]{3}$')", "(code) VALUES ('ABC')", "(code) VALUES ('XYZ')",
       "(code) VALUES ('abc')"},
      {"pattern_caseless", "code text CHECK (code ~* '^ab')", "(code) VALUES ('ABc')", "(code) VALUES ('abx')",
       "(code) VALUES ('xab')"},
      {"json_kind", "j jsonb CHECK (jsonb_typeof(j) = 'object')", "(j) VALUES ('{\"a\": 1}')", "(j) VALUES ('{}')",
       "(j) VALUES ('[1]')"},
      {"json_number", "j jsonb CHECK (jsonb_typeof(j) = 'number')", "(j) VALUES ('1.5')", "(j) VALUES ('7')",
       "(j) VALUES ('\"7\"')"},
      {"octets", "s text CHECK (octet_length(s) <= 4)", "(s) VALUES ('éé')", "(s) VALUES ('abcd')",
       "(s) VALUES ('ééé')"},
      {"one_of", "a int, b int, CHECK (num_nonnulls(a, b) = 1)", "(a) VALUES (1)", "(b) VALUES (2)",
       "(a, b) VALUES (1, 2)"},
      {"truth", "f boolean, CHECK (f IS NOT FALSE)", "(f) VALUES (true)", "(f) VALUES (NULL)", "(f) VALUES (0)"},
      {"fallback", "n int CHECK (coalesce(n, 1) > 0)", "(n) VALUES (NULL)", "(n) VALUES (5)", "(n) VALUES (-5)"},
      {"cases", "n int CHECK (CASE WHEN n > 10 THEN n % 2 = 0 ELSE true END)", "(n) VALUES (12)",
       "(n) VALUES (3)", "(n) VALUES (13)"},
      {"trimmed", "s text CHECK (trim(both from s) <> '')", "(s) VALUES (' a ')", "(s) VALUES ('b')",
       "(s) VALUES ('   ')"},
      {"extracted", "d date CHECK (extract(year from d) >= 2000)", "(d) VALUES ('2001-01-01')",
       "(d) VALUES ('2020-02-02')", "(d) VALUES ('1999-12-31')"},
  };
  for (const auto& c : cases)
    db.pgExec(std::string("CREATE TABLE ") + c.table + " (id int PRIMARY KEY, x int, " + c.pg + ");" +
              insertOf(c.table, 1, c.row));
  // MySQL 8's way of writing them keeps its rules; MariaDB runs its own below.
  const CliOutcome dry = runCli(cliArgs(db, {"--script", "-"}), {{"QB_TARGET_DIALECT", "mysql8"}});
  ASSERT_EQ(dry.status, 0) << dry.err;
  MySql8Rules rules;
  rules.check(dry.out);
  EXPECT_EQ(rules.violations(), std::vector<std::string>{}) << dry.out;
  for (const char* written : {"`code` REGEXP '(?-i)^[A-Z]{3}$'", "DEFAULT (UUID())", "DEFAULT ('[]')"})
    EXPECT_NE(dry.out.find(written), std::string::npos) << written << "\n" << dry.out;
  // Both dialects' statements run on MariaDB: MySQL 8's pattern matches and defaults are written alike.
  for (const char* dialect : {"mariadb", "mysql8"}) {
    SCOPED_TRACE(dialect);
    const CliOutcome run = runCli(cliArgs(db, {"--mode", "drop", "--verify"}), {{"QB_TARGET_DIALECT", dialect}});
    ASSERT_EQ(run.status, 0) << run.err << run.out;
    EXPECT_EQ(run.out.find("not converted"), std::string::npos) << run.out;
    for (const auto& c : cases) {
      SCOPED_TRACE(c.table);
      EXPECT_EQ(db.myScalar(std::string("SELECT COUNT(*) FROM ") + c.table), "1");
      EXPECT_EQ(destinationError(db, insertOf(c.table, 2, c.accepted)), 0);
      if (*c.refused) {
        EXPECT_EQ(destinationError(db, insertOf(c.table, 3, c.refused)), 4025);  // the check refuses it
      }
    }
    EXPECT_EQ(db.myScalar("SELECT LENGTH(u) FROM uuid_default WHERE id = 2"), "36");
    EXPECT_EQ(db.myScalar("SELECT CONCAT(a, '/', t) FROM array_default WHERE id = 2"), "[]/[]");  // arrays as JSON
  }
}

}  // namespace
}  // namespace qb::test
