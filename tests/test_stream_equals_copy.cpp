#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "db/pg.h"
#include "support/cli_process.h"
#include "support/scratch_cli.h"
#include "support/servers.h"
#include "support/waiting.h"
#include "support/type_coverage.h"

namespace qb::test {
namespace {

using namespace std::chrono_literals;

// A value of a source type, written with its own offsets so that it is the same instant whatever the
// session's time zone.
struct StreamCase {
  const char* pgType;
  const char* pgValue;
  // What the destination holds (CAST(column AS CHAR)) whatever the source's time zone; nullptr: only
  // the copy's row and the stream's rows are compared.
  const char* expected = nullptr;
  bool portableOnly = false;  // an interval of months, which django's microseconds refuse
  const char* asJson = nullptr;  // what portable holds in place of `expected`: an array as JSON
};

const char* const kAllBytes =
    "(SELECT string_agg(set_byte('\\x00'::bytea, 0, i), ''::bytea ORDER BY i) FROM generate_series(0, 255) i)";
const char* const kAllAscii = "(SELECT string_agg(chr(i), '' ORDER BY i) FROM generate_series(1, 127) i)";

// Every row of the type table, a few values each with their edges, and the types that carry a time
// zone, a locale's money or a pinned text form inside an array, a range or a composite.
const StreamCase kCases[] = {
    {"boolean", "true"},
    {"boolean", "false"},
    {"flag", "true"},  // a domain over boolean
    {"bytea", kAllBytes},
    {"bytea", "''::bytea"},
    {"bytea", "'\\x5c4e'::bytea"},
    {"\"char\"", "'x'"},
    {"name", "'pg_class'"},
    {"bigint", "9223372036854775807"},
    {"bigint", "-9223372036854775808"},
    {"smallint", "-32768"},
    {"integer", "-2147483648"},
    {"text", "'😀 𝄞 ü ß 中'"},
    {"text", kAllAscii},
    {"text", "E'\\\\N \\\\0 \\\\Z ends in a backslash\\\\'"},
    {"oid", "4294967295"},
    {"cidr", "'10.0.0.0/8'"},
    {"inet", "'2001:db8::1/64'"},
    {"real", "3.4028235e38"},
    {"real", "-1.5e-45"},
    {"real", "0.1"},
    {"double precision", "1.7976931348623157e308"},
    {"double precision", "-4.9e-324"},
    {"double precision", "0.00001"},
    {"money", "-92233720368547758.08"},
    {"money", "92233720368547758.07"},
    {"money", "-0.01"},
    {"macaddr", "'08:00:2b:01:02:03'"},
    {"char(5)", "'ab'"},
    {"varchar(40)", "E'tab\\t nl\\n cr\\r q''\"'"},
    {"varchar(40)", "''"},
    {"date", "'1000-01-01'"},
    {"date", "'9999-12-31'"},
    {"time", "'24:00:00'"},
    {"time(3)", "'23:59:59.999'"},
    {"timestamp", "'9999-12-31 23:59:59.999999'"},
    {"timestamp(0)", "'2000-02-29 12:00:00'"},
    {"timestamptz", "'2020-06-01 12:00:00.1+02'", "2020-06-01 10:00:00.100000"},
    // An hour São Paulo's clocks skipped, and a date before the zones' standard time (local mean time).
    {"timestamptz", "'2018-11-04 00:30:00-02'", "2018-11-04 02:30:00.000000"},
    {"timestamptz", "'1900-01-01 00:00:00+00'", "1900-01-01 00:00:00.000000"},
    {"timestamptz(0)", "'9999-12-31 23:59:59+00'", "9999-12-31 23:59:59"},
    {"moment", "'2020-06-01 12:00:00+05:30'", "2020-06-01 06:30:00.000000"},  // a domain over timestamptz
    {"interval", "'1 year 2 mons 3 days 04:05:06.5'", "1 year 2 mons 3 days 04:05:06.5", true},
    {"interval", "'-3 days -04:05:06.7'"},
    {"interval", "'106751991 days 04:00:54.775807'"},
    {"timetz", "'10:00:00+02'", "10:00:00+02"},
    {"numeric", "12345678901234567890123456789012345.123456789012345678901234567890"},
    {"numeric", "-0.000000000000000000000000000001"},
    {"numeric(12,2)", "-9999999999.99"},
    {"numeric(9,0)", "123456789"},
    {"numeric(40,30)", "0"},
    {"uuid", "'A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11'"},
    {"mood", "'it''s ok'"},
    {"integer[]", "'{1,NULL,3}'"},
    {"text[]", "ARRAY[E'a\\\\b', 'c d', NULL]"},
    {"timestamptz[]", "'{\"2020-06-01 12:00:00+02\",\"1900-01-01 00:00:00+05:30\",NULL}'",
     "{\"2020-06-01 10:00:00+00\",\"1899-12-31 18:30:00+00\",NULL}", false,
     "[\"2020-06-01 10:00:00+00\",\"1899-12-31 18:30:00+00\",null]"},
    {"money[]", "'{1234.5,-0.01}'", "{\"$1,234.50\",-$0.01}", false, "[\"$1,234.50\",\"-$0.01\"]"},
    {"interval[]", "'{\"1 mon 02:00:00\",\"-3 days -04:05:06.7\"}'", "{\"1 mon 02:00:00\",\"-3 days -04:05:06.7\"}",
     false, "[\"1 mon 02:00:00\",\"-3 days -04:05:06.7\"]"},
    {"bytea[]", "ARRAY['\\x00ff'::bytea]", "{\"\\\\x00ff\"}", false, "[\"\\\\x00ff\"]"},
    {"date[]", "'{2020-01-31,infinity}'", "{2020-01-31,infinity}", false, "[\"2020-01-31\",\"infinity\"]"},
    {"real[]", "'{0.1,1e-5}'", "{0.1,1e-05}", false, "[\"0.1\",\"1e-05\"]"},
    {"numeric[]", "ARRAY[0.1234567890123456789012345678901234567890]",
     "{0.1234567890123456789012345678901234567890}", false, "[\"0.1234567890123456789012345678901234567890\"]"},
    {"json", "'{\"k\": \"a\\\\b\", \"at\": \"2020-06-01T12:00:00+02:00\"}'"},
    {"jsonb", "'{\"b\": [1, 2.50], \"a\": null}'"},
    {"xml", "'<a x=\"1\">t</a>'"},
    {"bit(3)", "B'101'"},
    {"bit varying", "B'1'"},
    {"point", "'(1.5,2)'"},
    {"int4range", "'[1,5)'"},
    {"tstzrange", "'[2020-06-01 12:00+02,2020-06-02 00:00+02)'",
     "[\"2020-06-01 10:00:00+00\",\"2020-06-01 22:00:00+00\")"},
    {"tsrange", "'[2020-06-01 12:00,infinity)'", "[\"2020-06-01 12:00:00\",infinity)"},
    {"tstzmultirange", "'{[2020-06-01 12:00+02,2020-06-02 12:00+02)}'",
     "{[\"2020-06-01 10:00:00+00\",\"2020-06-02 10:00:00+00\")}"},
    {"stamp", "ROW('2020-06-01 12:00+02', 1)", "(\"2020-06-01 10:00:00+00\",1)"},
    {"tsvector", "'a:1 b:2'"},
};

const char* const kSourceTypes =
    "CREATE DOMAIN moment AS timestamptz; CREATE TYPE stamp AS (at timestamptz, n int);";

struct Setting {
  const char* timeZone;  // the source database's
  const char* conventions;
};

std::string column(size_t i) { return "c" + std::to_string(i); }

// The slot's name the command line gives the scratch destination.
std::string slotOf(const ScratchDatabases& db) {
  std::string name = "quillbridge_";
  for (char c : db.name()) name += std::isalnum(static_cast<unsigned char>(c)) ? std::tolower(c) : '_';
  return name.substr(0, 63);
}

// A scratch pair with the source types the cases use, for a follow through the command line.
class StreamFollow : public ::testing::Test {
 protected:
  void SetUp() override {
    QB_REQUIRE_SERVERS();
    db_.emplace();
    db_->pgExec(std::string(kRoundTripTypes) + ";" + kSourceTypes);
  }

  // A slot left by a failed test would keep its database from being dropped.
  void TearDown() override {
    if (db_) dropLeftSlots(*db_);
  }

  std::vector<std::string> args(const std::vector<std::string>& more) { return cliArgs(*db_, more); }

  bool waitForTarget(const std::string& sql, const std::string& value) {
    return test::waitForTarget(*db_, sql, value) == value;
  }

  std::optional<ScratchDatabases> db_;
};

class StreamEqualsCopy : public StreamFollow, public ::testing::WithParamInterface<Setting> {};

// Rows 1 and 4 go by the copy; during the follow row 2 is inserted, row 3 updated to the same values
// and row 4 found by all its values and given the key 5. The destination holds them alike, byte for byte, and the timestamps with time zone (alone or
// in an array, a range or a composite) at UTC whatever the source's time zone; the cut-over's
// verification then finds the tables equal.
TEST_P(StreamEqualsCopy, EveryTypeArrivesAsTheCopyWroteIt) {
  const Setting setting = GetParam();
  const bool django = std::string(setting.conventions) == "django";
  std::vector<const StreamCase*> cases;
  for (const StreamCase& c : kCases)
    if (!django || !c.portableOnly) cases.push_back(&c);
  std::string columns = "id int PRIMARY KEY", values = "1", list;
  for (size_t i = 0; i < cases.size(); ++i) {
    columns += ", " + column(i) + " " + cases[i]->pgType;
    values += ", " + std::string(cases[i]->pgValue);
    list += (i ? ", " : "") + column(i);
  }
  // Under REPLICA IDENTITY FULL the stream finds a row by every value the copy wrote.
  db_->pgExec("CREATE TABLE v (" + columns + "); ALTER TABLE v REPLICA IDENTITY FULL;"
              "INSERT INTO v VALUES (" + values + "); INSERT INTO v SELECT 4, " + list + " FROM v WHERE id = 1;"
              "ALTER DATABASE " + pgQuoteIdent(db_->name()) + " SET TimeZone = '" + setting.timeZone + "'");

  CliProcess follow(args({"--follow", "--conventions", setting.conventions, "--tables", "v"}));
  ASSERT_TRUE(follow.waitForError("following the changes since", 120s)) << follow.wait().err;
  db_->pgExec("INSERT INTO v SELECT 2, " + list + " FROM v WHERE id = 1; INSERT INTO v (id) VALUES (3);"
              "UPDATE v SET (" + list + ") = (SELECT " + list + " FROM v WHERE id = 1) WHERE id = 3;"
              "UPDATE v SET id = 5 WHERE id = 4");
  const bool arrived = waitForTarget("SELECT GROUP_CONCAT(id ORDER BY id) FROM v WHERE " + column(cases.size() - 1) +
                                         " IS NOT NULL", "1,2,3,5");
  follow.signal(SIGINT);
  const CliOutcome stopped = follow.wait();
  ASSERT_TRUE(arrived) << stopped.err;
  EXPECT_EQ(stopped.status, 130) << stopped.err;

  for (const int streamed : {2, 3, 5}) {
    std::string select = "SELECT ";
    for (size_t i = 0; i < cases.size(); ++i) {
      const std::string a = "a." + column(i), b = "b." + column(i);
      select += (i ? ", " : "") + ("(" + a + " <=> " + b + " AND CAST(" + a + " AS BINARY) <=> CAST(" + b +
                                   " AS BINARY)), CAST(" + a + " AS CHAR), CAST(" + b + " AS CHAR)");
    }
    MyResult result = db_->my().query(select + " FROM v a, v b WHERE a.id = 1 AND b.id = " + std::to_string(streamed));
    std::vector<std::optional<std::string>> row;
    ASSERT_TRUE(result.next(row));
    ASSERT_EQ(row.size(), 3 * cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(std::string(cases[i]->pgType) + " " + cases[i]->pgValue + ", row " + std::to_string(streamed));
      EXPECT_EQ(row[3 * i].value_or("NULL"), "1")
          << "copied: " << row[3 * i + 1].value_or("NULL") << "\nstreamed: " << row[3 * i + 2].value_or("NULL");
      const char* expected = !django && cases[i]->asJson ? cases[i]->asJson : cases[i]->expected;
      if (expected) {
        EXPECT_EQ(row[3 * i + 1].value_or("NULL"), expected);
      }
    }
  }

  const CliOutcome cut = runCli(args({"--cutover", "--conventions", setting.conventions, "--tables", "v"}));
  EXPECT_EQ(cut.status, 0) << cut.out << cut.err;
}

INSTANTIATE_TEST_SUITE_P(TimeZones, StreamEqualsCopy,
                         ::testing::Values(Setting{"UTC", "portable"}, Setting{"America/Sao_Paulo", "portable"},
                                           Setting{"Asia/Kolkata", "portable"}, Setting{"Asia/Kolkata", "django"}),
                         [](const auto& info) {
                           std::string name = std::string(info.param.timeZone) + "_" + info.param.conventions;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

// A number the copy refuses (more decimals than MySQL's decimal keeps) stops the follow, naming the
// table, the column and the row, where the destination would round it: what came before stays, its
// own transaction does not arrive.
TEST_F(StreamFollow, ANumberTheCopyRefusesStopsTheFollow) {
  const std::string tooFine = "0.1234567890123456789012345678901";
  db_->pgExec("CREATE TABLE n (id int PRIMARY KEY, v numeric); INSERT INTO n VALUES (1, 1.5)");
  CliProcess follow(args({"--follow", "--tables", "n"}));
  ASSERT_TRUE(follow.waitForError("following the changes since", 120s)) << follow.wait().err;
  db_->pgExec("INSERT INTO n VALUES (2, 0.123456789012345678901234567890)");
  ASSERT_TRUE(waitForTarget("SELECT COUNT(*) FROM n", "2"));
  db_->pgExec("BEGIN; INSERT INTO n VALUES (3, 3); INSERT INTO n VALUES (4, " + tooFine + "); COMMIT");
  ASSERT_TRUE(follow.waitForEnd(30s));
  const CliOutcome stopped = follow.wait();
  EXPECT_EQ(stopped.status, 1);
  for (const std::string& part : std::vector<std::string>{"table `n`", "LSN ", "id = 4", "column `v`", "'" + tooFine + "'", "30 decimals"})
    EXPECT_NE(stopped.err.find(part), std::string::npos) << part << "\n" << stopped.err;
  EXPECT_EQ(db_->myScalar("SELECT GROUP_CONCAT(CONCAT(id, '=', v) ORDER BY id SEPARATOR ' ') FROM n"),
            "1=1.500000000000000000000000000000 2=0.123456789012345678901234567890");
  EXPECT_EQ(db_->pgScalar("SELECT count(*) FROM pg_replication_slots WHERE slot_name = '" + slotOf(*db_) + "'"), "1");

  // The copy refuses the same value with the same reason.
  const CliOutcome copied = runCli(args({"--tables", "n", "--mode", "drop"}));
  EXPECT_NE(copied.status, 0);
  for (const char* part : {"column `v`", "id = 4", "30 decimals"})
    EXPECT_NE(copied.err.find(part), std::string::npos) << part << "\n" << copied.out << copied.err;
}

}  // namespace
}  // namespace qb::test
