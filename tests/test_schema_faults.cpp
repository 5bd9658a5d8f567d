#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include "support/cli_process.h"
#include "support/mysql8_rules.h"
#include "support/scratch_cli.h"
#include "support/servers.h"

namespace qb::test {
namespace {

// Shapes of real schemas that once failed on the destination. Each row is converted, and equal, or
// its object is listed as not converted; never a failed statement. --check on the same source says
// beforehand what the run then does.
struct SchemaFault {
  const char* name;
  std::string source;
  std::string tables;                    // --tables
  std::vector<std::string> converted;    // destination tables that must hold the source's rows
  std::string listedKind = {}, listedName = {};  // an object the run lists as not converted; "" for none
  std::string checkLine = {};                    // a line --check prints, "" for none
  bool checkFails = false;                       // the check's exit status is 1
  std::string destinationHas = {};               // a query on the destination that must give "1", or ""
  std::string notListed = {};                    // a name no not-converted entry may carry, or ""
};

std::string manyRows(const std::string& table, const std::string& values, int rows) {
  return "INSERT INTO " + table + " SELECT " + values + " FROM generate_series(1, " + std::to_string(rows) + ") g;";
}

const std::string kKeyCount =
    "SELECT count(*) FROM information_schema.referential_constraints WHERE constraint_schema = DATABASE()";

std::vector<SchemaFault> faults() {
  return {
      // A uuid generator is a default MySQL has; a call it has not is left off the column and listed.
      {"a function call as a column's default",
       "CREATE FUNCTION seven() RETURNS int LANGUAGE sql AS 'SELECT 7';"
       "CREATE TABLE u (id uuid DEFAULT gen_random_uuid() PRIMARY KEY, v int DEFAULT seven());"
       "INSERT INTO u (v) VALUES (1), (2)",
       "u", {"u"}, "default", "v", "", false,
       "SELECT lower(column_default) LIKE '%uuid()%' FROM information_schema.columns WHERE table_schema = DATABASE() "
       "AND table_name = 'u' AND column_name = 'id'"},
      // Checks MySQL can express: an anchored pattern, a json kind, a count of non-NULLs, a CASE.
      {"checks of patterns, json kinds, counts of values and CASE",
       "CREATE TABLE c (id int PRIMARY KEY, code text CHECK (code ~ '^[a-z]+$'), doc jsonb "
       "CHECK (jsonb_typeof(doc) = 'object'), a int, b int, CONSTRAINT one_of CHECK (num_nonnulls(a, b) = 1), "
       "CONSTRAINT sized CHECK (CASE WHEN a IS NULL THEN octet_length(code) < 10 ELSE true END));"
       "INSERT INTO c VALUES (1, 'abc', '{}', 1, NULL), (2, 'x', '{\"k\": 1}', NULL, 2)",
       "c", {"c"}, "", "", "", false,
       "SELECT count(*) = 4 FROM information_schema.check_constraints WHERE constraint_schema = DATABASE() AND "
       "constraint_name IN ('c_code_check', 'c_doc_check', 'one_of', 'sized')"},
      // An empty array's default is its stored text form.
      {"an array default",
       "CREATE TABLE a (id int PRIMARY KEY, tags bigint[] NOT NULL DEFAULT ARRAY[]::bigint[]);"
       "INSERT INTO a (id) VALUES (1)",
       "a", {"a"}, "", "", "", false,
       "SELECT column_default = '''[]''' FROM information_schema.columns WHERE table_schema = DATABASE() "
       "AND table_name = 'a' AND column_name = 'tags'"},
      // Four lower() parts of 255 characters beside an integer: sized as one key, under InnoDB's 3072 bytes.
      {"an index of expressions and columns whose whole key is too long",
       "CREATE TABLE p (id int PRIMARY KEY, project_id int, a varchar(255), b varchar(255), c varchar(255), "
       "d varchar(255)); CREATE INDEX p_mix ON p (project_id, lower(a), lower(b), lower(c), lower(d));" +
           manyRows("p", "g, g % 7, 'A' || g, 'B' || g, 'C', 'D'", 1500),
       "p", {"p"}, "", "", "", false,
       "SELECT count(DISTINCT index_name) = 1 FROM information_schema.statistics WHERE table_schema = DATABASE() "
       "AND index_name = 'p_mix'"},
      {"a unique index of expressions too long to fit whole",
       "CREATE TABLE p (id int PRIMARY KEY, a varchar(255), b varchar(255), c varchar(255), d varchar(255)); "
       "CREATE UNIQUE INDEX p_mix ON p (lower(a), lower(b), lower(c), lower(d)); INSERT INTO p VALUES (1, 'a', 'b', 'c', 'd')",
       "p", {"p"}, "index", "p_mix",
       "  [changes] (table): index \"p_mix\" is not converted: its key takes 4080 bytes, more than the 3072 InnoDB "
       "allows a key"},
      // The key's columns listed in another order than the referenced primary key's.
      {"a foreign key listing the referenced key's columns in another order",
       "CREATE TABLE t (id int, partition_id int, PRIMARY KEY (id, partition_id)); INSERT INTO t VALUES (1, 7), (2, 7);"
       "CREATE TABLE p (id int PRIMARY KEY, build_id int, partition_id int, "
       "FOREIGN KEY (partition_id, build_id) REFERENCES t (partition_id, id)); INSERT INTO p VALUES (1, 1, 7), (2, 2, 7)",
       "t,p", {"t", "p"}, "", "", "", false, kKeyCount + " = 1"},
      // InnoDB refuses SET NULL on a NOT NULL column, and MariaDB an action writing a checked column.
      {"ON DELETE SET NULL on a NOT NULL column",
       "CREATE TABLE q (id int PRIMARY KEY); INSERT INTO q VALUES (1);"
       "CREATE TABLE p (id int PRIMARY KEY, q_id int NOT NULL REFERENCES q ON DELETE SET NULL); INSERT INTO p VALUES (1, 1)",
       "q,p", {"q", "p"}, "", "",
       "  [changes] (table): foreign key `p_q_id_fkey` is written without ON DELETE SET NULL (column q_id is NOT NULL)",
       false, kKeyCount + " = 1"},
      {"ON DELETE SET NULL and ON UPDATE CASCADE on a column a check uses",
       "CREATE TABLE q (id int PRIMARY KEY); INSERT INTO q VALUES (1);"
       "CREATE TABLE p (id int PRIMARY KEY, q_id int CONSTRAINT positive CHECK (q_id > 0) "
       "REFERENCES q ON DELETE SET NULL ON UPDATE CASCADE); INSERT INTO p VALUES (1, 1)",
       "q,p", {"q", "p"}, "", "",
       "  [changes] (table): foreign key `p_q_id_fkey` is written without ON DELETE SET NULL (check positive uses "
       "column q_id)",
       false, kKeyCount + " = 1"},
      // A key to one partition: the partition is no table of the listing, and never on the destination.
      {"a foreign key to one partition of a partitioned table",
       "CREATE TABLE m (id int, k int, PRIMARY KEY (id, k)) PARTITION BY LIST (k);"
       "CREATE TABLE m1 PARTITION OF m FOR VALUES IN (1); INSERT INTO m VALUES (1, 1);"
       "CREATE TABLE p (id int PRIMARY KEY, mid int, mk int, FOREIGN KEY (mid, mk) REFERENCES m1 (id, k));"
       "INSERT INTO p VALUES (1, 1, 1)",
       "m,p", {"m", "p"}, "foreign key", "p_mid_mk_fkey",
       "  [stays behind] mid, mk: foreign key \"p_mid_mk_fkey\" references \"public\".\"m1\", which this run does not "
       "convert and the destination does not hold: the key is not created"},
      // MySQL keeps one AUTO_INCREMENT column a table.
      {"a second serial column beside a serial key",
       "CREATE TABLE p (id serial PRIMARY KEY, position serial, note text); INSERT INTO p (note) VALUES ('a'), ('b')",
       "p", {"p"}, "counter", "position",
       "  [changes] position: counter \"position\" is not converted: MySQL keeps one AUTO_INCREMENT column a table"},
      // A sequence no column owns, the default of one counter column: carried as that column's counter.
      {"a sequence no column owns behind one counter column",
       "CREATE SEQUENCE ticket_numbers; CREATE TABLE p (id bigint NOT NULL DEFAULT nextval('ticket_numbers') PRIMARY KEY, "
       "v int); INSERT INTO p (v) VALUES (1), (2)",
       "p", {"p"}, "", "", "", false, "", "ticket_numbers"},
      // A sequence the defaults of two tables draw on: each destination table counts alone.
      {"a sequence several tables share",
       "CREATE SEQUENCE shared_ids; CREATE TABLE p (id int NOT NULL DEFAULT nextval('shared_ids') PRIMARY KEY);"
       "CREATE TABLE p2 (id int NOT NULL DEFAULT nextval('shared_ids') PRIMARY KEY);"
       "INSERT INTO p DEFAULT VALUES; INSERT INTO p2 DEFAULT VALUES",
       "p,p2", {"p", "p2"}, "sequence", "shared_ids",
       "  [stays behind] shared_ids: sequence: the defaults of public.p, public.p2 take their numbers from it"},
  };
}

class SchemaFaults : public ::testing::Test {
 protected:
  void SetUp() override { QB_REQUIRE_SERVERS(); }
};

bool listed(const nlohmann::json& report, const std::string& kind, const std::string& name) {
  for (const nlohmann::json& item : report["not_converted"])
    if ((kind.empty() || item["kind"] == kind) && item["name"] == name) return true;
  return false;
}

TEST_F(SchemaFaults, EachConvertsOrIsListedAndTheCheckSaysSoFirst) {
  for (const SchemaFault& f : faults()) {
    SCOPED_TRACE(f.name);
    ScratchDatabases db;
    db.pgExec(f.source);
    const std::string report = ::testing::TempDir() + "qb_faults_" + db.name() + ".json";

    const CliOutcome check = runCli(cliArgs(db, {"--tables", f.tables, "--check"}));
    EXPECT_EQ(check.status, f.checkFails ? 1 : 0) << check.out << check.err;
    EXPECT_EQ(check.out.find("[fails]"), std::string::npos) << check.out;
    if (!f.checkLine.empty()) {
      EXPECT_NE(check.out.find(f.checkLine), std::string::npos) << check.out;
    }

    const CliOutcome run = runCli(cliArgs(db, {"--tables", f.tables, "--verify", "--report", report}));
    EXPECT_EQ(run.status, 0) << run.err;
    const nlohmann::json json = nlohmann::json::parse(readFile(report));
    for (const nlohmann::json& t : json["tables"]) {
      EXPECT_EQ(t["status"], "ok") << t;
      EXPECT_EQ(t["verification"]["result"], "equal") << t;
    }
    EXPECT_EQ(json["tables"].size(), f.converted.size()) << json["tables"];
    if (!f.listedName.empty()) {
      EXPECT_TRUE(listed(json, f.listedKind, f.listedName)) << json["not_converted"];
    }
    if (!f.notListed.empty()) {
      EXPECT_FALSE(listed(json, "", f.notListed)) << json["not_converted"];
    }
    if (!f.destinationHas.empty()) {
      EXPECT_EQ(db.myScalar(f.destinationHas), "1") << f.destinationHas;
    }
    std::remove(report.c_str());

    // What MariaDB cannot show: MySQL 8's script of the same tables keeps that server's rules (keys
    // within 3072 bytes, cast functional key parts).
    const CliOutcome dry = runCli(cliArgs(db, {"--tables", f.tables, "--script", "-"}), {{"QB_TARGET_DIALECT", "mysql8"}});
    ASSERT_EQ(dry.status, 0) << dry.err;
    MySql8Rules rules;
    rules.check(dry.out);
    EXPECT_EQ(rules.violations(), std::vector<std::string>{}) << dry.out;
  }
}

// Keys the destination refuses for their rows (NOT VALID in PostgreSQL, rows without a parent): every
// one is named, on standard error and in the report, and the others are applied.
TEST_F(SchemaFaults, EveryFailedForeignKeyIsNamed) {
  ScratchDatabases db;
  db.pgExec(
      "CREATE TABLE q (id int PRIMARY KEY); INSERT INTO q VALUES (1);"
      "CREATE TABLE p (id int PRIMARY KEY, a int, b int, c int REFERENCES q); INSERT INTO p VALUES (1, 5, 6, 1);"
      "ALTER TABLE p ADD CONSTRAINT first_orphan FOREIGN KEY (a) REFERENCES q NOT VALID;"
      "ALTER TABLE p ADD CONSTRAINT second_orphan FOREIGN KEY (b) REFERENCES q NOT VALID;");
  const std::string report = ::testing::TempDir() + "qb_faults_keys_" + db.name() + ".json";
  // The check counts the rows each such key would be refused for.
  const CliOutcome check = runCli(cliArgs(db, {"--tables", "q,p", "--check"}));
  EXPECT_EQ(check.status, 1) << check.out << check.err;
  for (const char* key : {"first_orphan", "second_orphan"})
    EXPECT_NE(check.out.find(std::string("  [fails] (row): foreign key \"") + key +
                             "\" is NOT VALID in PostgreSQL and rows lack their parent: the destination refuses the key "
                             "(1452): 1 row, e.g. id = 1"),
              std::string::npos)
        << check.out;
  const CliOutcome run = runCli(cliArgs(db, {"--tables", "q,p", "--report", report}));
  EXPECT_EQ(run.status, 1) << run.err;
  const nlohmann::json json = nlohmann::json::parse(readFile(report));
  const std::string error = json["constraints_error"];
  for (const char* key : {"`first_orphan` on `p`: Error 1452", "`second_orphan` on `p`: Error 1452"}) {
    EXPECT_NE(run.err.find(key), std::string::npos) << key << "\n" << run.err;
    EXPECT_NE(error.find(key), std::string::npos) << key << "\n" << error;
  }
  EXPECT_NE(error.find("2 of 3 foreign keys failed"), std::string::npos) << error;
  EXPECT_EQ(db.myScalar(kKeyCount), "1");
  std::remove(report.c_str());
}

// Several indexes go to the destination in one statement, whose error would name none of them: the
// one the destination refuses is named.
TEST_F(SchemaFaults, AFailingIndexIsNamed) {
  ScratchDatabases db;
  db.pgExec("CREATE TABLE p (id int PRIMARY KEY, code int, state int); CREATE INDEX p_code ON p (code);"
            "CREATE INDEX p_state ON p (state); INSERT INTO p VALUES (1, 2, 3)");
  // The destination table has an index of the name the second one takes.
  db.myExec("CREATE TABLE p (w int, KEY p_state (w))");
  const CliOutcome run = runCli(cliArgs(db, {"--tables", "p", "--mode", "add-columns"}));
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("index `p_state`: Duplicate key name"), std::string::npos) << run.err;
}

// The conversion's session takes one statement a text: a second statement in a text built from the
// source is refused by the server and runs nothing; the window's script areas take several again.
TEST_F(SchemaFaults, TheConversionSessionRunsOneStatementAText) {
  ScratchDatabases db;
  MyConnection& my = db.my();
  my.execute("CREATE TABLE kept (v int)");
  {
    const SingleStatements single(my);
    EXPECT_THROW(my.execute("INSERT INTO kept VALUES (1); DROP TABLE kept"), DbError);
    EXPECT_EQ(db.myScalar("SELECT count(*) FROM kept"), "0");
    MultiStatements several(my, true);
    my.execute("INSERT INTO kept VALUES (2); INSERT INTO kept VALUES (3)");
  }
  EXPECT_TRUE(my.takesMultiStatements());
  EXPECT_EQ(db.myScalar("SELECT count(*) FROM kept"), "2");
}

}  // namespace
}  // namespace qb::test
