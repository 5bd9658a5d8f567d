/*
 * Runs table properties of a PostgreSQL source through the command-line tool and compares what the
 * tool announces with what the destination then does. For each row of the case table the source is
 * built in fresh databases, a `--check` run must print the expected finding, and a converting run
 * with `--verify` must end with the expected status. SQL probes then test the destination itself,
 * and the JSON report must list the announced changes. Two further tests cover the summary and
 * script of a single run, and the planning of a hand-filled table, which needs no server.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include "convert/table_plan.h"
#include "support/cli_process.h"
#include "support/scratch_cli.h"
#include "support/servers.h"

namespace qb::test {
namespace {

// What the destination must do after the run, so that a definition carried in name only fails.
struct Probe {
  // Probes run in the order listed and may build on each other: for UNIQUE NULLS NOT DISTINCT the
  // first inserts code 7 and must succeed, so that the second 7 can collide.
  std::string sql;
  // 1062 is the server's duplicate-key error, so a probe expecting it shows that a unique key is
  // enforced and not merely present.
  long error = 0;          // the destination's error for a statement; 0: it runs
  // A non-empty value selects the query comparison, and `error` is then not looked at; an empty
  // one means that only the error number is compared.
  std::string value = {};  // for a query (error 0 and a value): its first column
};

// Rows are filled by position. The last three members have defaults, so a row may stop after its
// finding when the run should succeed and nothing needs probing.
struct PropertyCase {
  const char* name;
  // SQL executed on the source before the check; it may hold several statements, and it creates
  // any schema, extension or collation the case needs.
  std::string source;
  // The check's line for the property; empty: carried, the table converts unchanged.
  std::string finding;
  // Kept apart from the check's status, which the test derives from the finding: a column the
  // check marks as failing needs a 1 here as well.
  int runStatus = 0;  // the conversion's, with --verify
  std::vector<Probe> probes = {};
  // Passed to both the check and the run, so that the two look at the same tables. A case whose
  // table is not called p must replace the default, as the one with two schemas does with
  // `--schema b`.
  std::vector<std::string> options = {"--tables", "p"};
};

// 32 opening and 32 closing brackets make one valid JSON document of arrays nested 32 deep,
// exactly the depth at which the expected finding starts to apply.
const std::string kDeep = std::string(32, '[') + std::string(32, ']');

// The collation cases differ in what must count as equal. With level2 'émile' collides with
// 'Émile' (1062) while 'Emile' finds 0 rows, so case is ignored but accents are not; with level1
// 'emile' finds the row, so both are ignored.
TEST(PropertyOutcomes, EachPropertyIsCarriedOrNamedBeforeTheRun) {
  QB_REQUIRE_SERVERS();
  // Findings are searched for as exact substrings of the check's output, so wording, indentation
  // and, where given, the closing line break are all pinned. A change to a message in the tool has
  // to be repeated here.
  const PropertyCase cases[] = {
      {"a unique key", "CREATE TABLE p (id int PRIMARY KEY, code text UNIQUE); INSERT INTO p VALUES (1, 'a')", "", 0,
       {{"INSERT INTO p VALUES (2, 'a')", 1062}}},
      {"a key to the same name in another schema",
       "CREATE SCHEMA a; CREATE SCHEMA b; CREATE TABLE a.t (id int PRIMARY KEY); "
       "CREATE TABLE b.t (id int PRIMARY KEY, a_id int REFERENCES a.t); INSERT INTO a.t VALUES (5); "
       "INSERT INTO b.t VALUES (1, 5)",
       "  [stays behind] a_id: foreign key \"t_a_id_fkey\" references \"a\".\"t\", which this run does not convert: the "
       "destination's `t` is this run's copy of another table, so the key is not created\n",
       0, {{"INSERT INTO t VALUES (2, 99)", 0}}, {"--schema", "b"}},
      {"a parent of an inheriting table",
       "CREATE TABLE p (id int PRIMARY KEY, v text); CREATE TABLE c (x int) INHERITS (p); "
       "INSERT INTO p VALUES (1, 'own'); INSERT INTO c VALUES (1, 'child', 0)",
       "  [changes] (table): 1 table inherits from it: its copy holds its own rows only, as PostgreSQL's ONLY reads them\n",
       0, {{"SELECT count(*) FROM p", 0, "1"}}},
      {"large objects", "CREATE EXTENSION lo; CREATE TABLE p (id int PRIMARY KEY, doc lo); "
       "INSERT INTO p VALUES (1, lo_from_bytea(0, 'hello')), (2, NULL)",
       "  [changes] doc: holds large-object ids (lo): the destination column holds each object's bytes (longblob), not "
       "the number\n",
       0, {{"SELECT doc FROM p WHERE id = 1", 0, "hello"}}},
      {"an oid naming a large object", "CREATE TABLE p (id int PRIMARY KEY, o oid); INSERT INTO p VALUES (1, 12), "
       "(2, lo_from_bytea(0, 'x'))",
       "  [changes] o: names a large object: the number is copied, not the object's bytes (a column of the lo type would "
       "copy them): 1 row, e.g. id = 2\n"},
      {"citext", "CREATE EXTENSION citext; CREATE TABLE p (id int PRIMARY KEY, email citext UNIQUE); "
       "INSERT INTO p VALUES (1, 'a@x.org')",
       "", 0, {{"INSERT INTO p VALUES (2, 'A@X.ORG')", 1062}, {"SELECT id FROM p WHERE email = 'A@x.Org'", 0, "1"}}},
      {"a case-insensitive ICU collation",
       "CREATE COLLATION ci (provider = icu, locale = 'und-u-ks-level2', deterministic = false); "
       "CREATE TABLE p (id int PRIMARY KEY, n varchar(20) COLLATE ci UNIQUE); INSERT INTO p VALUES (1, 'Émile')",
       "", 0, {{"INSERT INTO p VALUES (2, 'émile')", 1062}, {"SELECT count(*) FROM p WHERE n = 'Emile'", 0, "0"}}},
      {"an accent-insensitive ICU collation",
       "CREATE COLLATION ai (provider = icu, locale = 'und-u-ks-level1', deterministic = false); "
       "CREATE TABLE p (id int PRIMARY KEY, n varchar(20) COLLATE ai); INSERT INTO p VALUES (1, 'Émile')",
       "", 0, {{"SELECT id FROM p WHERE n = 'emile'", 0, "1"}}},
      {"a nondeterministic collation MySQL has no match for",
       "CREATE COLLATION odd (provider = icu, locale = 'und-u-ka-shifted', deterministic = false); "
       "CREATE TABLE p (id int PRIMARY KEY, n text COLLATE odd)",
       "  [changes] n: collation \"odd\" (und-u-ka-shifted, nondeterministic) compares otherwise than byte by byte in a "
       "way no MySQL collation matches: the column compares as binary\n"},
      {"an exclusion constraint",
       "CREATE EXTENSION btree_gist; CREATE TABLE p (id int PRIMARY KEY, room int, EXCLUDE USING gist (room WITH =))",
       "  [changes] room: exclusion constraint \"p_room_excl\" (EXCLUDE USING gist (room WITH =)) is not enforced: MySQL "
       "has no exclusion constraint; its index is kept as a plain one\n",
       0, {{"SELECT count(*) FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = DATABASE() AND INDEX_NAME = 'p_room_excl'",
            0, "1"}}},
      {"UNIQUE NULLS NOT DISTINCT", "CREATE TABLE p (id int PRIMARY KEY, code int UNIQUE NULLS NOT DISTINCT)",
       "  [changes] code: index \"p_code_key\" is UNIQUE NULLS NOT DISTINCT: the destination's unique index takes any "
       "number of NULLs\n",
       0, {{"INSERT INTO p VALUES (1, 7)", 0}, {"INSERT INTO p VALUES (2, 7)", 1062}}},
      {"a GIN index on an array", "CREATE TABLE p (id int PRIMARY KEY, tags text[]); CREATE INDEX p_tags ON p USING gin (tags)",
       "  [changes] (table): index \"p_tags\" is not converted: USING gin: it serves only its method's operators "
       "(containment, search), which MySQL has not: it is not created\n",
       0, {{"SELECT count(*) FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = DATABASE() AND INDEX_NAME = 'p_tags'",
            0, "0"}}},
      {"a hash index", "CREATE TABLE p (id int PRIMARY KEY, code int); CREATE INDEX p_code ON p USING hash (code)",
       "  [changes] code: index \"p_code\" USING hash: a btree index is made (InnoDB has no hash index); it serves "
       "equality as the hash index did\n",
       0, {{"SELECT count(*) FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = DATABASE() AND INDEX_NAME = 'p_code'",
            0, "1"}}},
      {"a descending key part", "CREATE TABLE p (id int PRIMARY KEY, at int); CREATE INDEX p_at ON p (at DESC)", "", 0,
       {{"SELECT COLLATION FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = DATABASE() AND INDEX_NAME = 'p_at'", 0,
         "D"}}},
      {"INCLUDE columns", "CREATE TABLE p (id int PRIMARY KEY, a int, b int); CREATE INDEX p_a ON p (a) INCLUDE (b)",
       "  [changes] a: index \"p_a\" INCLUDE (b): MySQL has no INCLUDE columns; the index holds its key columns only\n"},
      {"NULLS FIRST", "CREATE TABLE p (id int PRIMARY KEY, a int); CREATE INDEX p_a ON p (a NULLS FIRST)",
       "  [changes] a: index \"p_a\" orders a NULLS FIRST: MySQL's index takes no NULLS FIRST or LAST (it puts NULLs "
       "first ascending, last descending)\n"},
      {"an identity counting by five",
       "CREATE TABLE p (id int GENERATED BY DEFAULT AS IDENTITY (INCREMENT BY 5 CYCLE) PRIMARY KEY, v int)",
       "  [changes] id: its sequence has INCREMENT BY 5, CYCLE: the destination's AUTO_INCREMENT counts up by one from "
       "where it stands and never wraps\n"},
      {"jsonb nested 32 deep", "CREATE TABLE p (id int PRIMARY KEY, j jsonb); INSERT INTO p VALUES (1, '[1]'), (2, '" + kDeep + "')",
       "  [fails] j: a document nested 32 levels deep or more, which MariaDB's JSON refuses (4040): 1 row, e.g. id = 2\n", 1},
      {"xml with a declaration",
       "CREATE TABLE p (id int PRIMARY KEY, x xml); INSERT INTO p VALUES (1, '<?xml version=\"1.0\"?><a>1</a>')", "", 0,
       {{"SELECT x FROM p", 0, "<a>1</a>"}}},
      {"ranges and arrays", "CREATE TABLE p (id int PRIMARY KEY, r int4range, s int4range, a int[])",
       "  [changes] r, s: ranges ([1,5)) are kept as their text form in longtext: range operators and the bounds' order "
       "check are lost\n"},
      {"a bit string", "CREATE TABLE p (id int PRIMARY KEY, b bit(8))",
       "  [changes] b: bit strings (0101) are kept as their text form in longtext: bit operators and bit(n)'s length "
       "check are lost\n"},
      {"an extension's type", "CREATE EXTENSION hstore; CREATE TABLE p (id int PRIMARY KEY, h hstore)",
       "  [changes] h: type hstore of extension hstore is kept as its text form in longtext: its operators and input "
       "checks are lost\n"},
      {"row level security",
       "CREATE TABLE p (id int PRIMARY KEY, owner text); ALTER TABLE p ENABLE ROW LEVEL SECURITY; "
       "CREATE POLICY mine ON p USING (owner = current_user)",
       "  [changes] (table): row level security is enabled, policies (\"mine\"): MySQL has no row security, and every "
       "reader of the destination table sees every row\n"},
      {"a type the conversion does not know", "CREATE TABLE p (id int PRIMARY KEY, l pg_lsn)",
       "  [changes] l: type pg_lsn is not known to the conversion: it is kept as its text form in longtext\n"},
  };
  for (const PropertyCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Made inside the loop because the cases reuse names such as p and would otherwise meet each
    // other's tables.
    ScratchDatabases db;
    db.pgExec(c.source);
    // The check and the run write to the same path. It is read only after the run, so the JSON
    // examined below is meant to be the run's. The database name keeps the files of different
    // cases apart.
    const std::string report = ::testing::TempDir() + "qb_outcome_" + db.name() + ".json";
    std::vector<std::string> check = c.options;
    check.insert(check.end(), {"--check", "--report", report});
    const CliOutcome checked = runCli(cliArgs(db, check));
    // Only a `[fails]` finding makes the check exit with 1; `[changes]` and `[stays behind]` are
    // announcements and leave it at 0.
    const bool fails = c.finding.find("[fails]") != std::string::npos;
    EXPECT_EQ(checked.status, fails ? 1 : 0) << checked.out << checked.err;
    if (c.finding.empty()) {
      EXPECT_NE(checked.out.find(": would convert unchanged\n"), std::string::npos) << checked.out;
    } else {
      EXPECT_NE(checked.out.find(c.finding), std::string::npos) << checked.out;
    }

    // Starts again from the case's options, not from `check`, since `--check` must not reach the
    // converting run.
    std::vector<std::string> run = c.options;
    run.insert(run.end(), {"--verify", "--report", report});
    const CliOutcome ran = runCli(cliArgs(db, run));
    EXPECT_EQ(ran.status, c.runStatus) << ran.err;
    // What the check named as a change, the run's report lists under the table.
    if (c.finding.find("[changes]") != std::string::npos && c.finding.find(", e.g. ") == std::string::npos) {
      // Findings with an example row, such as the oid that names a large object, do not get here,
      // nor do those that only stay behind.
      const nlohmann::json json = nlohmann::json::parse(readFile(report));
      size_t changes = 0;
      // `json` is const, and there operator[] requires the key to exist: the report must have
      // "tables" and "not_converted", and each table its "changes", even when empty.
      for (const auto& t : json["tables"]) changes += t["changes"].size();
      // Either place will do, because something that is not created at all may be listed under
      // "not_converted" and not among a table's changes.
      const bool listed = changes > 0 || !json["not_converted"].empty();
      EXPECT_TRUE(listed) << json.dump(2);
    }
    for (const Probe& p : c.probes) {
      SCOPED_TRACE(p.sql);
      // The unbraced if and else are sound only because GoogleTest's macros are written to avoid a
      // dangling else.
      if (p.value.empty()) EXPECT_EQ(destinationError(db, p.sql), p.error);
      else EXPECT_EQ(db.myScalar(p.sql), p.value);
    }
    std::remove(report.c_str());
  }
}

// The run's end counts the changes by kind and a script names each above its table's statements,
// from the same list the check prints.
TEST(PropertyOutcomes, TheRunsEndAndTheScriptNameTheChanges) {
  QB_REQUIRE_SERVERS();
  ScratchDatabases db;
  // Sets up one change of each kind counted below: the range column becomes text, the array column
  // is mapped to another type, and the hash index becomes a btree. The columns id and code add
  // none.
  db.pgExec("CREATE TABLE p (id int PRIMARY KEY, r int4range, a int[], code int); CREATE INDEX p_code ON p USING hash (code)");
  const std::string script = ::testing::TempDir() + "qb_changes_" + db.name() + ".sql";
  const CliOutcome ran = runCli(cliArgs(db, {"--tables", "p", "--script", script}));
  EXPECT_EQ(ran.status, 0) << ran.err;
  // The text stops at the opening bracket, so what the summary puts inside it is left open.
  EXPECT_NE(ran.err.find("changed: 3 changes: 1 text form, 1 index method, 1 mapping ("), std::string::npos) << ran.err;
  const std::string text = readFile(script);
  EXPECT_NE(text.find("-- changed: \"p\" (code): index \"p_code\" USING hash: a btree index is made"), std::string::npos)
      << text;
  // The change must stand above the statement it concerns. If the change line is missing, find
  // returns npos, the largest value, and the comparison fails too.
  EXPECT_LT(text.find("-- changed: \"p\" (r): ranges"), text.find("CREATE TABLE")) << text;
  std::remove(script.c_str());
}

// A constraint kind a later server may add is named, never carried in silence.
TEST(PropertyOutcomes, AConstraintOfAnUnknownKindIsAChange) {
  SourceTable table;
  table.schema = "public";
  table.name = "p";
  // 'x' is PostgreSQL's code for an exclusion constraint, a kind the conversion knows. Having it
  // beside 'z' shows that the unknown-kind message is given for 'z' alone.
  table.otherConstraints = {{"p_future", 'z', "FUTURE (id)"}, {"p_excl", 'x', "EXCLUDE USING gist (id WITH =)"}};
  const TablePlan plan = planTable(table, Destination::of(Dialect::MariaDb));
  // An ASSERT, because the next check reads element 0 and must not run on an empty list.
  ASSERT_EQ(plan.carried.changes.size(), 1u);
  EXPECT_EQ(plan.carried.changes[0].text,
            "constraint \"p_future\" of kind 'z' (FUTURE (id)) is not known to the conversion: it is not created");
}

}  // namespace
}  // namespace qb::test
