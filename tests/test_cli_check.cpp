/*
 * Runs the command-line program with --check on scratch databases and holds its findings against
 * what a real conversion of the same data then does. The bulk is a table of planted problems: each
 * is created in the source, checked, compared with the listing and the JSON report, shown to have
 * left the destination's tables and row counts alone, and then usually converted. A second test
 * takes a source of many types through check, conversion and another check, and the last covers
 * destinations the program refuses. Exit status 1 stands for findings that fail, or for lesser
 * ones under --strict, and 2 for a refusal.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "support/cli_process.h"
#include "support/cli_report.h"
#include "support/faithful_source.h"
#include "support/server_global.h"
#include "support/scratch_cli.h"
#include "support/servers.h"

namespace qb::test {
namespace {

// Seventy varchar(255) columns: 4 bytes a character takes a row past MySQL's 65,535 bytes.
std::string wideTable() {
  // Each column counts 255 * 4 bytes plus 2 for its length, 1,022 in all. Seventy of them make
  // 71,540, and 9 bytes of NULL flags bring the row to the 71,549 the finding names. A change of
  // the column count or width changes that expected text.
  std::string sql = "CREATE TABLE p (";
  for (int i = 0; i < 70; ++i) sql += (i ? ", c" : "c") + std::to_string(i) + " varchar(255)";
  return sql + "); INSERT INTO p (c0) VALUES ('x')";
}

// One int column more than InnoDB takes.
std::string tooManyColumns() {
  // The loop starts at 1 because c0 opens the list, so c0 to c1017 make 1,018 columns, one past
  // the limit of 1,017. Plain int columns keep the row narrow, at about 4 KB, so that the width
  // limits do not come into play.
  std::string sql = "CREATE TABLE p (c0 int";
  for (int i = 1; i < 1018; ++i) sql += ", c" + std::to_string(i) + " int";
  return sql + ")";
}

// Three hundred timestamp columns, three checks each: more than one SELECT list holds. The last
// column holds a BC date.
std::string manyChecks() {
  // The column list and the value list grow in the same loop, so value i always belongs to column
  // ci. Only c299 gets the BC date: the finding appears only if the check gets as far as the last
  // column, however it splits the work.
  std::string create = "CREATE TABLE p (id int PRIMARY KEY", values = "1";
  for (int i = 0; i < 300; ++i) {
    create += ", c" + std::to_string(i) + " timestamp";
    values += i == 299 ? ", '0044-03-15 BC'" : ", '2020-01-01'";
  }
  return create + "); INSERT INTO p VALUES (" + values + ")";
}

// One of every type the copy maps, at the edges of what MySQL holds.
constexpr const char* kEdgeValues = R"(
CREATE TYPE mood AS ENUM ('ok');
CREATE TABLE edges (id serial PRIMARY KEY, i2 smallint, i4 integer, i8 bigint, o oid, n12 numeric(12,2), n9 numeric(9,0),
  n numeric, r real, d double precision, m money, b boolean, c5 char(5), v40 varchar(40), nm name, t text, by bytea,
  dt date, tm time, ts timestamp, tz timestamptz, ttz timetz, iv interval, ip inet, mac macaddr, e mood, u uuid,
  j jsonb, a int[]);
INSERT INTO edges (i2, i4, i8, o, n12, n9, n, r, d, m, b, c5, v40, nm, t, by, dt, tm, ts, tz, ttz, iv, ip, mac, e, u, j, a)
VALUES (-32768, -2147483648, 9223372036854775807, 4294967295, -9999999999.99, 123456789,
  '12345678901234567890123456789012345.123456789012345678901234567890', 3.4028235e38, 1.7976931348623157e308,
  92233720368547758.07, true, 'ab', E'tab\t nl\n bs\\', 'pg_class', '😀 ü', '\x00ff5c4e', '1000-01-01', '24:00:00',
  '9999-12-31 23:59:59.999999', '9999-12-31 20:00:00-03', '10:00:00+02', '1 year 2 mons', '192.168.0.1/24',
  '08:00:2b:01:02:03', 'ok', 'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11', '{"a": [1, 2]}', '{1,2}'),
  (-1, 0, -9223372036854775808, 0, 0, -999999999, '-0.000000000000000000000000000001', -1.5e-45, -4.9e-324,
  -92233720368547758.08, false, 'abcde', '', 'x', repeat('y', 100000), '', '9999-12-31', '00:00:00',
  '0001-01-01 00:00:00', '0001-01-01 00:00:00+00', '00:00:00-12', '-3 days', '::1', '00:00:00:00:00:00', 'ok',
  '00000000-0000-0000-0000-000000000000', 'null', '{}'),
  (NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
  NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);
-- A 0 in an auto-increment column is a value like any other.
INSERT INTO edges (id) VALUES (0);
)";

// The fixture holds no data of its own. Each test makes its own ScratchDatabases, so tables and
// rows do not pass from one test to another.
class CliCheck : public ::testing::Test {
 protected:
  void SetUp() override { QB_REQUIRE_SERVERS(); }

  // Every destination table with its row count.
  static std::map<std::string, std::string> targetCounts(ScratchDatabases& db) {
    std::map<std::string, std::string> counts;
    // The names are read to the end before the first count is sent, so no second query starts on
    // this connection while the list is still being read.
    MyResult r = db.my().query("SELECT table_name FROM information_schema.tables WHERE table_schema = DATABASE()");
    std::vector<std::optional<std::string>> row;
    std::vector<std::string> tables;
    while (r.next(row)) tables.push_back(*row[0]);
    // count(*) gives the exact number, where information_schema's table_rows is only an estimate
    // for InnoDB and could differ between two calls with no row written. The names are quoted
    // because a source table's name may need it.
    for (const std::string& t : tables) counts[t] = db.myScalar("SELECT count(*) FROM " + myQuoteIdent(t));
    return counts;
  }
};

// The last two fields have defaults, so a case that needs neither stops at runStatus. The finding
// is searched for as a substring, and whether it contains "[fails]" also decides the exit status
// expected of the check.
struct PlantedCase {
  const char* name;
  std::string source;
  // If the case chooses its own tables, "--tables" has to come first here. The loop looks only at
  // the first option and otherwise appends "--tables p".
  std::vector<std::string> options;
  std::string finding;  // a line of the listing; empty: the table would convert unchanged
  int runStatus;        // of the conversion itself on the same data; -1: not run
  // Sets local_infile to 0 and max_allowed_packet to 16,384 on the destination until the case
  // ends, so the limit holds for both the check and the conversion.
  bool smallPacket = false;
  std::string destination = {};  // run on the destination first
};

// For each case the check comes first and the conversion last, on the same pair of databases: the
// check must leave the destination as it found it, or the run would start from another state than
// the one checked.
TEST_F(CliCheck, FindsEachPlantedProblemWithItsRowsAndWritesNothing) {
  // Used twice. Converting p alone leaves its key without a parent table, which is reported as
  // staying behind; with --constraints none the same data must give no finding.
  const std::string foreignKey = "CREATE TABLE q (id int PRIMARY KEY); CREATE TABLE p (id int PRIMARY KEY, q_id int "
                                 "REFERENCES q); INSERT INTO q VALUES (1); INSERT INTO p VALUES (1, 1)";
  // Two of the three rows hold NaN, so the finding has to count both and name the first of them,
  // id = 2. With --no-data the same table must pass, because no row is copied.
  const std::string nanDouble = "CREATE TABLE p (id int PRIMARY KEY, v float8); INSERT INTO p VALUES (1, 1), (2, 'NaN'), (3, 'NaN')";
  // Several cases put rows on both sides of a limit, so that the count shows where it lies. For
  // decimal(65,30), 1e35 has 36 digits before the point and is reported, while -1e35 + 1 and 1e34
  // have 35 and fit. Thirty-one decimals are reported unless the last are zeros, which rounding
  // does not change. A text key of 769 characters passes the 768 that, at 4 bytes each, fill the
  // 3,072 bytes of an InnoDB index key.
  const PlantedCase cases[] = {
      {"NaN in a double", nanDouble, {}, "  [fails] v: NaN has no MySQL equivalent: 2 rows, e.g. id = 2\n", 1},
      {"an infinite real", "CREATE TABLE p (id int PRIMARY KEY, v real); INSERT INTO p VALUES (1, '-Infinity'), (2, 0)",
       {}, "  [fails] v: an infinite number has no MySQL equivalent: 1 row, e.g. id = 1\n", 1},
      {"NaN in a numeric", "CREATE TABLE p (id int PRIMARY KEY, v numeric(10,2)); INSERT INTO p VALUES (1, 2), (2, 'NaN')",
       {}, "  [fails] v: NaN has no MySQL equivalent: 1 row, e.g. id = 2\n", 1},
      {"an infinite numeric", "CREATE TABLE p (id int PRIMARY KEY, v numeric); INSERT INTO p VALUES (1, 'Infinity')",
       {}, "  [fails] v: an infinite number has no MySQL equivalent: 1 row, e.g. id = 1\n", 1},
      {"infinite dates",
       "CREATE TABLE p (id int PRIMARY KEY, v date); INSERT INTO p VALUES (1, '-infinity'), (2, 'infinity'), (3, '2020-01-01')",
       {}, "  [fails] v: an infinite date or time has no MySQL equivalent: 2 rows, e.g. id = 1\n", 1},
      {"a BC timestamp",
       "CREATE TABLE p (id int PRIMARY KEY, v timestamp); INSERT INTO p VALUES (1, '2020-01-01'), (2, '0044-03-15 BC')",
       {}, "  [fails] v: a BC date has no MySQL equivalent: 1 row, e.g. id = 2\n", 1},
      {"a year past 9999 once at UTC",
       "CREATE TABLE p (id int PRIMARY KEY, v timestamptz); "
       "INSERT INTO p VALUES (1, '9999-12-31 23:00-05'), (2, '9999-12-31 23:00+00')",
       {}, "  [fails] v: a year past 9999 has no MySQL equivalent: 1 row, e.g. id = 1\n", 1},
      {"a number too large for an unconstrained numeric",
       "CREATE TABLE p (id int PRIMARY KEY, v numeric); INSERT INTO p VALUES (1, 1e35), (2, -1e35 + 1), (3, 1e34)",
       {}, "  [fails] v: more than 35 digits before the point do not fit decimal(65,30): 1 row, e.g. id = 1\n", 1},
      {"digits the destination would round away",
       "CREATE TABLE p (id int PRIMARY KEY, v numeric); "
       "INSERT INTO p VALUES (1, 0.5), (2, '0.1234567890123456789012345678901'), (3, '1.0000000000000000000000000000000')",
       {}, "  [fails] v: more than 30 digits after the point would be rounded by decimal(65,30): 1 row, e.g. id = 2\n", 1},
      {"a precision past the destination's",
       "CREATE TABLE p (id int PRIMARY KEY, v numeric(70,2)); INSERT INTO p VALUES (1, 1e40), (2, 1e30)",
       {}, "  [fails] v: more than 35 digits before the point do not fit decimal(65,30): 1 row, e.g. id = 1\n", 1},
      {"a text key past its bound",
       "CREATE TABLE p (id int PRIMARY KEY, code text UNIQUE); INSERT INTO p VALUES (1, 'a'), (2, repeat('x', 769))",
       {}, "  [fails] code: longer than the 768 characters of varchar(768): 1 row, e.g. id = 2\n", 1},
      {"a bytea key past its bound",
       "CREATE TABLE p (id int PRIMARY KEY, b bytea UNIQUE); INSERT INTO p VALUES (1, '\\x00'), "
       "(2, decode(repeat('ab', 3073), 'hex')), (3, decode(repeat('ab', 3072), 'hex'))",
       {}, "  [fails] b: longer than the 3072 bytes of varbinary(3072): 1 row, e.g. id = 2\n", 1},
      {"a row past the packet limit",
       "CREATE TABLE p (a int, b int, note text, PRIMARY KEY (a, b)); "
       "INSERT INTO p VALUES (1, 1, 'small'), (1, 2, repeat('y', 20000))",
       {}, "  [fails] (row): the row is larger than the destination's max_allowed_packet of 16384 bytes: 1 row, e.g. (a, b) = (1,2)\n",
       1, true},
      {"columns whose names collide, normalized", "CREATE TABLE p (id int, \"ID\" int)", {"--names", "normalized"},
       "  [fails] ID: becomes `id` like column \"id\"\n", 1},
      // MySQL compares column names without case: the later column is renamed, and the run goes on.
      {"columns whose names differ in case only", "CREATE TABLE p (id int, \"ID\" int)", {},
       "  [changes] ID: column \"ID\" becomes `ID_2`: MySQL compares column names without case\n", 0},
      {"tables whose names collide, normalized", "CREATE TABLE p (v int); CREATE TABLE \"P\" (v int)",
       {"--tables", "p,P", "--names", "normalized"},
       "  [fails] (table): Table \"p\" was not converted: its destination table `p` belongs to table \"P\" in this run, which "
       "stays as it is.\n",
       1},
      // Two destination tables where lower_case_table_names is 0, as on the test server.
      {"tables whose names differ in case only", "CREATE TABLE p (v int); CREATE TABLE \"P\" (v int)", {"--tables", "p,P"},
       "", 0},
      {"a name past 64 characters, normalized", "CREATE TABLE \"" + kFaithfulDigitTable + "\" (v int)",
       {"--tables", "9*", "--names", "normalized"},
       "  [changes] (table): the name passes 64 characters and becomes `__9dddddddddddddddddddddddddddddddddddddddddddddddddddd_",
       0},
      {"a column name ending in a blank", "CREATE TABLE p (id int, \"v \" int)", {},
       "  [changes] v : column \"v \" becomes `v_`: MySQL takes no name ending in a blank\n", 0},
      {"a row too wide for MySQL", wideTable(), {},
       "  [fails] (table): a row can take 71549 bytes outside TEXT and BLOB columns, more than the 65535 MySQL allows\n", 1},
      {"a row too wide for an InnoDB page", [] {
         // A varchar(63) takes up to 63 * 4 bytes plus 1 for its length, 253 in all, so 33 columns
         // take 8,349. Adding 5 bytes of NULL flags, a 5-byte record header and InnoDB's hidden
         // row id, transaction id and roll pointer (6 + 6 + 7) gives 8,378. That is far below
         // MySQL's 65,535, so only the page limit is met.
         std::string sql = "CREATE TABLE p (c0 varchar(63)";
         for (int i = 1; i < 33; ++i) sql += ", c" + std::to_string(i) + " varchar(63)";
         return sql + ")";
       }(), {}, "  [fails] (table): a row can take 8378 bytes in an InnoDB page, more than the 8125 it holds\n", 1},
      {"a table name past U+FFFF", "CREATE TABLE \"p\U0001F600\" (v int)", {"--tables", "p*"},
       "  [fails] (table): the table's name holds \"\U0001F600\" (U+1F600), which MySQL names cannot hold: the server "
       "refuses it\n",
       1},
      {"a column name past U+FFFF", "CREATE TABLE p (id int, \"v\U0001F600\" int)", {},
       "  [fails] v\U0001F600: the name holds \"\U0001F600\" (U+1F600), which MySQL names cannot hold: the server refuses it\n",
       1},
      {"more columns than InnoDB takes", tooManyColumns(), {},
       "  [fails] (table): the table would have 1018 columns, more than the 1017 InnoDB takes\n", 1},
      {"a foreign key to a table left out", foreignKey, {"--tables", "p"},
       "  [stays behind] q_id: foreign key \"p_q_id_fkey\" references \"public\".\"q\", which this run does not convert "
       "and the destination does not hold: the key is not created\n", 0},
      // MySQL has no partial index: the index covers every row, and a unique one is unique no more.
      {"a partial unique index", "CREATE TABLE p (id int PRIMARY KEY, code int); "
       "CREATE UNIQUE INDEX p_code ON p (code) WHERE id > 0", {},
       "  [changes] code: partial unique index \"p_code\" (WHERE (id > 0)) becomes a plain index over every row, no longer "
       "unique: MySQL has no partial index\n", 0},
      {"a partial index", "CREATE TABLE p (id int PRIMARY KEY, code int); CREATE INDEX p_code ON p (code) WHERE id > 0",
       {}, "  [changes] code: partial index \"p_code\" (WHERE (id > 0)) becomes an index over every row: MySQL has no partial "
       "index\n", 0},
      {"a table of more checks than one pass holds", manyChecks(), {},
       "  [fails] c299: a BC date has no MySQL equivalent: 1 row, e.g. id = 1\n", 1},
      // What the options leave out is not looked for.
      {"the same key with the constraints left out", foreignKey, {"--tables", "p", "--constraints", "none"}, "", 0},
      {"NaN with the rows left out", nanDouble, {"--no-data"}, "", 0},
      {"a wide table that is only emptied", wideTable(), {"--mode", "empty"}, "", -1, false, "CREATE TABLE p (c0 text)"},
      // What the destination holds already.
      {"a table the destination has already", "CREATE TABLE p (v int)", {},
       "  [fails] (table): the destination has a table `p` already: CREATE TABLE would fail\n", 1, false,
       "CREATE TABLE p (w int)"},
      {"the same table replaced", "CREATE TABLE p (v int)", {"--mode", "drop"}, "", 0, false, "CREATE TABLE p (w int)"},
      {"no table to empty", "CREATE TABLE p (v int); INSERT INTO p VALUES (1)", {"--mode", "empty"},
       "  [fails] (table): the destination has no table `p` to write into\n", 1},
      {"a table to empty that a table left out references", "CREATE TABLE p (id int PRIMARY KEY); INSERT INTO p VALUES (1)",
       {"--mode", "empty"},
       "  [changes] (table): foreign key `outside_p` of the destination table `outside`, which this run does not convert, "
       "references `p`: emptying it can leave rows of `outside` without their parent\n", 0, false,
       "CREATE TABLE p (id int PRIMARY KEY); CREATE TABLE outside (p_id int, CONSTRAINT outside_p FOREIGN KEY (p_id) "
       "REFERENCES p (id)); INSERT INTO p VALUES (1); INSERT INTO outside VALUES (1)"},
      {"no table to add columns to", "CREATE TABLE p (v int)", {"--mode", "add-columns"},
       "  [fails] (table): the destination has no table `p` to write into\n", 1},
      {"a column the destination table has already", "CREATE TABLE p (id int, \"V\" int)", {"--mode", "add-columns"},
       "  [fails] V: the destination table `p` has a column `V` already: ADD COLUMN would fail\n", 1, false,
       "CREATE TABLE p (w int, V int)"},
      {"columns added to a table that has none of them", "CREATE TABLE p (id int, v int); INSERT INTO p VALUES (1, 2)",
       {"--mode", "add-columns"}, "", 0, false, "CREATE TABLE p (w int)"},
  };
  for (const PlantedCase& c : cases) {
    SCOPED_TRACE(c.name);
    // New for each case, because nearly all of them create a table named p.
    ScratchDatabases db;
    db.pgExec(c.source);
    if (!c.destination.empty()) db.myExec(c.destination);
    // Taken after the case's own destination statements, so that tables planted there are part of
    // the state the check must preserve.
    const auto before = targetCounts(db);
    std::vector<std::string> options = c.options;
    // empty() has to be tested first, as front() on an empty vector is undefined. A case with only
    // {"--names", "normalized"} ends up with "--tables p" after it.
    if (options.empty() || options.front() != "--tables") options.insert(options.end(), {"--tables", "p"});
    // The scratch database's name is part of the file name, which keeps one case from reading the
    // report of another.
    const std::string report = ::testing::TempDir() + "qb_check_" + db.name() + ".json";
    options.insert(options.end(), {"--report", report});
    // Declared after db and in the scope of the whole case: they are destroyed before the database
    // object they were given, and they still apply when the conversion runs below.
    std::optional<ServerGlobal> localInfile, packet;
    if (c.smallPacket) {
      // With local_infile off the rows travel in INSERT statements, which max_allowed_packet
      // bounds. The planted row of 20,000 characters cannot fit in 16,384 bytes.
      localInfile.emplace(db, "local_infile", "0");
      packet.emplace(db, "max_allowed_packet", "16384");
    }

    // A copy, so that options stays without --check and can start the real conversion later.
    std::vector<std::string> checkOptions = options;
    checkOptions.push_back("--check");
    const CliOutcome check = runCli(cliArgs(db, checkOptions));
    if (c.finding.empty()) {
      EXPECT_EQ(check.status, 0) << check.out << check.err;
      // A case without a finding must say so for p by name; a status of 0 alone would also be
      // given for changes or for parts that stay behind.
      EXPECT_NE(check.out.find("p: would convert unchanged\n"), std::string::npos) << check.out;
    } else {
      // Only what would fail fails the check; --strict fails it on what changes or stays behind too.
      const bool fails = c.finding.find("[fails]") != std::string::npos;
      EXPECT_EQ(check.status, fails ? 1 : 0) << check.out << check.err;
      EXPECT_NE(check.out.find(c.finding), std::string::npos) << check.out << check.err;
      if (!fails) {
        // This second check has the same --report path, so for these cases the JSON read below is
        // the one written by the strict run.
        checkOptions.push_back("--strict");
        EXPECT_EQ(runCli(cliArgs(db, checkOptions)).status, 1);
      }
      const nlohmann::json json = nlohmann::json::parse(readFile(report));
      EXPECT_EQ(json["check"], true);
      const auto& tables = json["tables"];
      // One matching table is enough, since a case may select a second table that converts
      // unchanged. The test for empty findings comes before [0], which must not be used on an
      // empty array.
      EXPECT_TRUE(std::any_of(tables.begin(), tables.end(), [](const nlohmann::json& t) {
        return t["unchanged"] == false && !t["findings"].empty() && t["findings"][0].contains("column");
      })) << json;
    }
    // Compares table names as well as counts, so a table created or dropped by the check shows up
    // even if it holds no rows.
    EXPECT_EQ(targetCounts(db), before);

    // The conversion fails where the check said it would, or changes the name it said it would.
    if (c.runStatus >= 0) {
      // Runs without --check on the destination as the case prepared it. A status of 0 beside a
      // "[changes]" or "[stays behind]" finding shows that these do not stop a conversion.
      const CliOutcome run = runCli(cliArgs(db, options));
      EXPECT_EQ(run.status, c.runStatus) << run.err;
    }
    std::remove(report.c_str());
  }
}

// The opposite of the planted cases: data at the edges of what MySQL holds must pass the check and
// then really convert, table by table. The order matters, because the last check needs the tables
// that the conversion made.
TEST_F(CliCheck, ATablePassedByTheCheckConverts) {
  ScratchDatabases db;
  db.pgExec(faithfulSource());
  db.pgExec(kEdgeValues);
  // Its cut name is a change of name, which the check reports.
  const std::vector<std::string> choice = {"--exclude", kFaithfulDigitTable};

  std::vector<std::string> checkOptions = choice;
  checkOptions.push_back("--check");
  const CliOutcome check = runCli(cliArgs(db, checkOptions));
  EXPECT_EQ(check.status, 0) << check.out << check.err;
  // The keys MySQL cannot keep whole (deferred, MATCH FULL, SET DEFAULT) change, and so do the inet and
  // array columns kept as their text form; nothing fails.
  EXPECT_NE(check.out.find("8 tables checked: 5 would convert unchanged, 3 would convert with changes, 0 would fail; "
                           "0 findings fail, 5 change, 0 stay behind\n"),
            std::string::npos)
      << check.out;

  const auto [run, report] = runCliReported(cliArgs(db, choice));
  EXPECT_EQ(run.status, 0) << run.err;
  // The exit status speaks for the run as a whole; this names the table that went wrong. at()
  // throws on a missing key, so a report of another shape fails the test as well.
  for (const nlohmann::json& t : report.at("tables")) EXPECT_EQ(t.at("status"), "ok") << t;
  const auto converted = targetCounts(db);
  // The same eight tables that the check counted, so none was passed by the check and then left
  // out by the run.
  EXPECT_EQ(converted.size(), 8u);
  EXPECT_EQ(converted.at("edges"), "4");
  // The serial column numbers the first three rows 1 to 3, and the fourth was inserted with id 0.
  // MySQL by default replaces a 0 in an AUTO_INCREMENT column with the next number, which would
  // give 1,2,3,4 here or a duplicate key.
  EXPECT_EQ(db.myScalar("SELECT GROUP_CONCAT(id ORDER BY id) FROM edges"), "0,1,2,3");

  // Over a destination that holds the tables, even in drop mode, the check leaves every row.
  checkOptions.insert(checkOptions.end(), {"--mode", "drop"});
  // Without drop mode the tables now present would be findings that fail, as CREATE TABLE could
  // not succeed. With it the status is 0 again, and the counts that follow show that the check did
  // not carry out the drop.
  const CliOutcome again = runCli(cliArgs(db, checkOptions));
  EXPECT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_EQ(targetCounts(db), converted);
}

TEST_F(CliCheck, RefusesAScriptAndStopsOnAnUnreachableDestination) {
  ScratchDatabases db;
  // --check writes nothing and --script asks for a file, so the pair is refused with status 2,
  // distinct from the 1 of a finding that fails.
  EXPECT_EQ(runCli(cliArgs(db, {"--check", "--script", "/tmp/x.sql"})).status, 2);
  // Server and account stay those that work, so the database name is the only possible cause of
  // the refusals below.
  ConnectionBoxes wrong = db.myBoxes();
  wrong.database = "no_such_database";
  // A destination database that is not there stops the check as it stops the conversion, naming it.
  for (const std::vector<std::string>& extra : {std::vector<std::string>{"--check"}, std::vector<std::string>{}}) {
    // Built by hand because the destination differs from the scratch one that cliArgs(db, ...) is
    // given. The options under test go last.
    std::vector<std::string> arguments = {"--from", sourceUri(db.pgBoxes()), "--to", targetUri(wrong)};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    const CliOutcome refused = runCli(arguments);
    EXPECT_EQ(refused.status, 2) << refused.err;
    EXPECT_NE(refused.err.find("the destination database `no_such_database` does not exist"), std::string::npos)
        << refused.err;
  }
  // Without a database, every statement would fail with "No database selected"; one cut by a NUL
  // would be another database.
  for (const auto& [database, refusal] : {std::pair<std::string, const char*>{"", "names no database"},
                                          {db.name() + "%00x", "NUL character"}}) {
    // Reuses the same boxes: first an empty name, then the scratch database's real name followed
    // by %00, the percent-encoded NUL. Cut at the NUL, the second would name a database that
    // exists, so only an explicit refusal can produce status 2 with this message.
    wrong.database = database;
    const CliOutcome refused = runCli({"--from", sourceUri(db.pgBoxes()), "--to", targetUri(wrong)});
    EXPECT_EQ(refused.status, 2) << refused.err;
    EXPECT_NE(refused.err.find(refusal), std::string::npos) << refused.err;
  }
}

}  // namespace
}  // namespace qb::test
