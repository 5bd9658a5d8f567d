#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "support/cli_process.h"
#include "support/fake_port.h"
#include "support/mysql8_rules.h"
#include "support/scratch_cli.h"
#include "support/servers.h"
#include "window/run.h"

namespace qb::test {
namespace {

// Checks of a table, of a column and of domains (one over an enum, one over another domain), an enum, comments (one past
// MySQL's 1,024 characters), stored generated columns (one whose expression does not translate),
// an expression index and one that does not translate, an identity column GENERATED ALWAYS, a view,
// a function, a trigger and a sequence no column owns.
constexpr const char* kSource = R"(
CREATE TYPE mood AS ENUM ('sad', 'ok', 'happy');
CREATE DOMAIN positive AS integer CHECK (VALUE > 0);
CREATE DOMAIN cheerful AS mood CHECK (VALUE <> 'sad');
CREATE DOMAIN small_positive AS positive CHECK (VALUE < 100);
CREATE TABLE items (
  id serial PRIMARY KEY,
  qty positive NOT NULL,
  price numeric(8,2) CHECK (price >= 0),
  name varchar(40) NOT NULL,
  code text,
  state mood NOT NULL DEFAULT 'ok',
  spirit cheerful,
  rank small_positive DEFAULT 1,
  total numeric(12,2) GENERATED ALWAYS AS (qty * price) STORED,
  half integer GENERATED ALWAYS AS (qty / 2) STORED,
  label text GENERATED ALWAYS AS (upper(name) || '!') STORED,
  CONSTRAINT items_name_len CHECK (length(name) BETWEEN 2 AND 40 AND name NOT LIKE '%!'),
  CONSTRAINT items_code_letters CHECK (code SIMILAR TO '[a-z]+'));
COMMENT ON TABLE items IS 'Items for sale';
COMMENT ON COLUMN items.name IS 'What it''s called \ here';
CREATE INDEX items_lower_name ON items (lower(name));
CREATE INDEX items_code_hash ON items (md5(code));
CREATE TABLE ticks (id int GENERATED ALWAYS AS IDENTITY PRIMARY KEY, note text);
COMMENT ON COLUMN ticks.note IS ')" "%LONG%" R"(';
CREATE VIEW cheap AS SELECT id, name FROM items WHERE price < 10;
CREATE FUNCTION touch() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN RETURN NEW; END$$;
CREATE TRIGGER items_touch BEFORE UPDATE ON items FOR EACH ROW EXECUTE FUNCTION touch();
CREATE SEQUENCE loose_seq;
INSERT INTO items (qty, price, name, code, state, spirit) VALUES (3, 1.50, 'pen', 'abc', 'happy', 'ok'),
                                                               (1, 20, 'book', NULL, 'sad', NULL);
INSERT INTO ticks (note) VALUES ('a');
)";

std::string source() {
  std::string sql = kSource;
  sql.replace(sql.find("%LONG%"), 6, std::string(1100, 'c'));
  return sql;
}

// What stays behind, as kind:name.
const std::set<std::string> kLeftBehind = {
    "check:items_code_letters", "generated column:label", "index:items_code_hash", "trigger:items_touch",
    "view:cheap",               "function:touch()",       "sequence:loose_seq",
};

// MariaDB's "CONSTRAINT ... failed" and strict mode's refusal of a value outside the ENUM.
constexpr long kCheckFailed = 4025, kDataTruncated = 1265;

TEST(CarriedDefinitions, TheDestinationEnforcesWhatTranslatesAndTheReportListsTheRest) {
  QB_REQUIRE_SERVERS();
  for (const char* dialect : {"mariadb", "mysql8"}) {
    SCOPED_TRACE(dialect);
    const bool mysql8 = std::string(dialect) == "mysql8";
    ScratchDatabases db;
    db.pgExec(source());
    if (mysql8) {
      // What MariaDB cannot show: the script keeps MySQL 8's rules (no check, generated column or
      // functional key part over the counter, no TEXT functional key part, comments within limits).
      const CliOutcome dry = runCli(cliArgs(db, {"--script", "-"}), {{"QB_TARGET_DIALECT", dialect}});
      ASSERT_EQ(dry.status, 0) << dry.err;
      MySql8Rules rules;
      rules.check(dry.out);
      EXPECT_EQ(rules.violations(), std::vector<std::string>{}) << dry.out;
    }
    const std::string report = testing::TempDir() + "carried_report.json";
    // MariaDB has no functional key parts: MySQL 8's index is only written.
    const CliOutcome run = runCli(cliArgs(db, {"--report", report, "--verify", "--indexes", mysql8 ? "script" : "apply"}),
                                  {{"QB_TARGET_DIALECT", dialect}});
    ASSERT_EQ(run.status, 0) << run.err;
    if (mysql8) EXPECT_NE(run.out.find("CREATE INDEX `items_lower_name` ON `items` ((LOWER(`name`)));"),
                          std::string::npos) << run.out;
    else EXPECT_EQ(db.myScalar("SELECT GROUP_CONCAT(index_name, ':', column_name) FROM information_schema.statistics "
                               "WHERE table_schema = DATABASE() AND table_name = 'items' AND index_name <> 'PRIMARY'"),
                   "items_lower_name:items_lower_name_1");

    const nlohmann::json r = nlohmann::json::parse(readFile(report));
    std::set<std::string> listed;
    for (const auto& item : r.at("not_converted")) {
      listed.insert(item.at("kind").get<std::string>() + ":" + item.at("name").get<std::string>());
      EXPECT_FALSE(item.at("definition").get<std::string>().empty()) << item.dump();
    }
    EXPECT_EQ(listed, kLeftBehind);
    // The run's end counts them by kind and says where the list is.
    EXPECT_NE(run.err.find("not converted: 7 objects: 1 check, 1 generated column, 1 index, 1 trigger, "),
              std::string::npos) << run.err;
    for (const char* kind : {"1 view", "1 function", "1 sequence", "(listed in " })
      EXPECT_NE(run.err.find(kind), std::string::npos) << kind << "\n" << run.err;
    EXPECT_NE(run.err.find(report + " under not_converted)\n"), std::string::npos) << run.err;
    EXPECT_NE(r.dump().find("code ~ similar_to_escape('[a-z]+'"), std::string::npos);

    EXPECT_EQ(db.myScalar("SELECT GROUP_CONCAT(column_name, ' ', column_type ORDER BY column_name) FROM "
                          "information_schema.columns WHERE table_schema = DATABASE() AND table_name = 'items' "
                          "AND data_type = 'enum'"),
              "spirit enum('sad','ok','happy'),state enum('sad','ok','happy')");
    EXPECT_EQ(db.myScalar("SELECT table_comment FROM information_schema.tables WHERE table_schema = DATABASE() "
                          "AND table_name = 'items'"),
              "Items for sale");
    EXPECT_EQ(db.myScalar("SELECT column_comment FROM information_schema.columns WHERE table_schema = DATABASE() "
                          "AND table_name = 'items' AND column_name = 'name'"),
              "What it's called \\ here");
    EXPECT_EQ(db.myScalar("SELECT CHAR_LENGTH(column_comment) FROM information_schema.columns WHERE "
                          "table_schema = DATABASE() AND table_name = 'ticks' AND column_name = 'note'"),
              "1024");
    // The copy left the generated columns to the destination, which computes them as the source did
    // (integer division included); the one that did not translate holds the copied values.
    EXPECT_EQ(db.myScalar("SELECT GROUP_CONCAT(total, '/', half, '/', label ORDER BY id) FROM items"),
              "4.50/1/PEN!,20.00/0/BOOK!");
    db.myExec("INSERT INTO items (qty, price, name) VALUES (5, 2, 'ok')");
    EXPECT_EQ(db.myScalar("SELECT CONCAT(total, '/', half, '/', state) FROM items WHERE name = 'ok'"), "10.00/2/ok");

    struct Refused {
      const char* what;
      const char* values;
      long error;
    };
    const Refused refused[] = {
        {"domain check", "(0, 1, 'ab', 'ok', NULL, 1)", kCheckFailed},
        {"column check", "(1, -1, 'ab', 'ok', NULL, 1)", kCheckFailed},
        {"table check", "(1, 1, 'a', 'ok', NULL, 1)", kCheckFailed},
        {"table check, LIKE", "(1, 1, 'ab!', 'ok', NULL, 1)", kCheckFailed},
        {"enum", "(1, 1, 'ab', 'angry', NULL, 1)", kDataTruncated},
        {"check of a domain over an enum", "(1, 1, 'ab', 'ok', 'sad', 1)", kCheckFailed},
        {"check of a domain over a domain", "(1, 1, 'ab', 'ok', NULL, 100)", kCheckFailed},
        {"check of the domain beneath it", "(1, 1, 'ab', 'ok', NULL, 0)", kCheckFailed},
    };
    const std::string insert = "INSERT INTO items (qty, price, name, state, spirit, `rank`) VALUES ";
    for (const Refused& c : refused) EXPECT_EQ(destinationError(db, insert + c.values), c.error) << c.what;
    EXPECT_EQ(destinationError(db, insert + "(1, 1, 'ab', 'happy', 'ok', 99)"), 0);
    // GENERATED ALWAYS in PostgreSQL, but the destination's counter takes a value given.
    EXPECT_EQ(destinationError(db, "INSERT INTO ticks (id, note) VALUES (50, 'given')"), 0);
  }
}

// Adding the columns to a table that is there: the generated columns come computed and the checks
// follow the columns they name.
TEST(CarriedDefinitions, AddedColumnsBringTheirChecksAndGeneratedColumns) {
  QB_REQUIRE_SERVERS();
  ScratchDatabases db;
  db.pgExec(source());
  db.myExec("CREATE TABLE items (legacy int)");
  const CliOutcome run = runCli(cliArgs(db, {"--mode", "add-columns", "--tables", "items"}));
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(db.myScalar("SELECT GROUP_CONCAT(total, '/', half ORDER BY id) FROM items"), "4.50/1,20.00/0");
  EXPECT_EQ(destinationError(db, "INSERT INTO items (qty, price, name) VALUES (1, -1, 'ab')"), kCheckFailed);
  EXPECT_EQ(destinationError(db, "INSERT INTO items (qty, price, name, spirit) VALUES (1, 1, 'ab', 'sad')"), kCheckFailed);
  EXPECT_EQ(destinationError(db, "INSERT INTO items (qty, price, name) VALUES (1, 1, 'ab')"), 0);
}

TEST(CarriedDefinitions, CheckListsWhatStaysBehindPerTableAndForTheSchema) {
  QB_REQUIRE_SERVERS();
  ScratchDatabases db;
  db.pgExec(source());
  const std::string report = testing::TempDir() + "carried_check.json";
  const CliOutcome check = runCli(cliArgs(db, {"--check", "--report", report}));
  // Nothing would fail: what changes and what stays behind is listed, and fails the check only with --strict.
  EXPECT_EQ(check.status, 0) << check.err;
  EXPECT_EQ(runCli(cliArgs(db, {"--check", "--strict"})).status, 1);
  const char* const lines[] = {
      "  [changes] (table): check \"items_code_letters\" is not converted: MySQL has no translation of the function "
      "similar_to_escape()\n",
      "  [changes] label: generated column \"label\" is not converted: MySQL has no translation of the operator ||;",
      "  [changes] (table): index \"items_code_hash\" is not converted: MySQL has no translation of the function md5()\n",
      "  [stays behind] (table): trigger \"items_touch\" is not converted:",
      "  [changes] id: GENERATED ALWAYS AS IDENTITY: the destination's auto_increment column accepts explicit values too\n",
      "  [changes] note: its comment of more than 1024 characters is cut to 1024\n",
      "  [changes] (table): index \"items_lower_name\" indexes its expression through a virtual column `items_lower_name_1` "
      "added to the table: MariaDB indexes no expression itself\n",
      "schema \"public\", not converted:\n",
      "  [stays behind] cheap: view:",
      "  [stays behind] touch(): function:",
      "  [stays behind] loose_seq: sequence:",
  };
  for (const char* line : lines) EXPECT_NE(check.out.find(line), std::string::npos) << line << "\n" << check.out;
  // Checks that translate, the enum, the comments that fit and the index that translates are no finding.
  for (const char* quiet : {"items_name_len", "positive", "cheerful", "state", "total", "rank"})
    EXPECT_EQ(check.out.find(quiet), std::string::npos) << quiet << "\n" << check.out;
  const nlohmann::json r = nlohmann::json::parse(readFile(report));
  EXPECT_EQ(r.at("not_converted").size(), kLeftBehind.size());
  // The check writes nothing.
  EXPECT_EQ(db.myScalar("SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = DATABASE()"), "0");
}

// The window writes what stays behind as comment lines at the end of "SQL Schema:", after the
// tables' scripts; the dry run's script ends with the same lines.
TEST(CarriedDefinitions, TheWindowAndTheScriptEndWithWhatStaysBehind) {
  QB_REQUIRE_SERVERS();
  ScratchDatabases db;
  db.pgExec(source());
  WindowConnections cnn(db);
  FakeWindow w;
  w.addListedRow("items", 2);
  w.addListedRow("ticks", 1);
  const std::string left = ProcessTables(cnn.source, cnn.target, w);
  for (const auto& box : w.boxes) ADD_FAILURE() << box.title << ": " << box.text;
  // The same count as the command line's, closing the list.
  EXPECT_EQ(left.substr(0, 11), "7 objects: ");
  EXPECT_TRUE(w.txtData.ends_with("\r\n-- not converted: " + left + "\r\n")) << w.txtData;
  const size_t tail = w.txtData.find("\r\n-- not converted: ");
  ASSERT_NE(tail, std::string::npos) << w.txtData;
  EXPECT_GT(tail, w.txtData.find("CREATE TABLE `ticks`"));
  const std::string comments = w.txtData.substr(tail + 2);
  for (const char* text : {"-- not converted: view \"cheap\": ", "--     WHERE (items.price < (10)::numeric);\r\n",
                           "-- not converted: function \"touch()\": ", "-- not converted: trigger \"items_touch\" of \"items\": ",
                           "--   CREATE TRIGGER items_touch BEFORE UPDATE ON public.items"})
    EXPECT_NE(comments.find(text), std::string::npos) << text << "\n" << comments;
  size_t start = 0;
  for (size_t end; (end = comments.find("\r\n", start)) != std::string::npos; start = end + 2)
    EXPECT_EQ(comments.compare(start, 3, "-- "), 0) << comments.substr(start, end - start);
  EXPECT_EQ(start, comments.size());

  const std::string script = testing::TempDir() + "carried_script.sql";
  const CliOutcome dry = runCli(cliArgs(db, {"--script", script, "--mode", "drop"}));
  ASSERT_EQ(dry.status, 0) << dry.err;
  const std::string text = readFile(script);
  EXPECT_NE(text.find("-- not converted: view \"cheap\""), std::string::npos) << text;
  EXPECT_NE(text.find("-- not converted: check \"items_code_letters\" of \"items\""), std::string::npos) << text;
}

// "2:Convert" ends with a box that repeats the count closing "SQL Schema:".
TEST(CarriedDefinitions, TheWindowsLastBoxCountsWhatStayedBehind) {
  QB_REQUIRE_SERVERS();
  ScratchDatabases db;
  db.pgExec(source());
  WindowConnections cnn(db);
  FakeWindow w;
  w.addListedRow("items", 2);
  w.addListedRow("ticks", 1);
  RunConversion(cnn.source, cnn.target, w);
  const std::string closing = "\r\n-- not converted: ";
  const size_t at = w.txtData.rfind(closing);
  ASSERT_NE(at, std::string::npos) << w.txtData;
  const std::string count = w.txtData.substr(at + closing.size(), w.txtData.size() - at - closing.size() - 2);
  EXPECT_EQ(count.substr(0, 11), "7 objects: ");
  ASSERT_EQ(w.boxes.size(), 1u);
  EXPECT_EQ(w.boxes[0].text, "Done\n\nNot converted: " + count + " (listed at the end of \"SQL Schema:\")");
  EXPECT_EQ(w.boxes[0].icon, MessageIcon::Information);
}

}  // namespace
}  // namespace qb::test
