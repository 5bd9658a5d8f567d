#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/cli_process.h"
#include "support/cli_report.h"
#include "support/server_global.h"
#include "support/servers.h"
#include "support/type_coverage.h"

namespace qb::test {
namespace {

// Floating point values whose shortest texts take every form both servers print (positional,
// exponent, subnormal, signed zero, the extremes), and a spread of random magnitudes.
constexpr const char* kAwkward = R"(
CREATE TABLE awkward (id int PRIMARY KEY, r real, d double precision, ts timestamp, tstz timestamptz,
                      t text, b bytea, n numeric(20,10), tm time);
INSERT INTO awkward VALUES
  (1, 0.1, 0.1, '2024-02-29 23:59:59.999999', '2024-06-30 23:30:00.000001+05:45', '😀', '\x0000', 0.1, '00:00:00.000001'),
  (2, 1e-37, 1e-300, '1000-01-01 00:00:00', '1999-12-31 23:59:59.5-08', 'a😀b ', '\x00', -1.5, '23:59:59.999999'),
  (3, '-0', '-0', '2000-01-01 00:00:00.1', '2000-01-01 00:00:00+14', ' ', '\x00ff00', 0, '24:00:00'),
  (4, 3.4028235e38, 1.7976931348623157e308, NULL, NULL, NULL, NULL, NULL, NULL),
  (5, -1.4e-45, 5e-324, NULL, NULL, '', '', 1e-10, NULL),
  (6, 16777217, 1e15, NULL, NULL, NULL, NULL, 9999999999.9999999999, NULL),
  (7, 123456.7, 0.30000000000000004, NULL, NULL, NULL, NULL, NULL, NULL),
  (8, 1e10, 1e-5, NULL, NULL, NULL, NULL, NULL, NULL),
  (9, -2.5e-7, 1.2345678901234567e16, NULL, NULL, NULL, NULL, NULL, NULL),
  (10, 1e20, -1e22, NULL, NULL, NULL, NULL, NULL, NULL),
  (11, 0.1, 0.1, '2024-02-29 23:59:59.999999', '2024-06-30 23:30:00.000001+05:45', '😀', '\x0000', 0.1, '00:00:00.000001');
SELECT setseed(0.25);
INSERT INTO awkward (id, r, d)
  SELECT 100 + g, ((random() - 0.5) * power(10, floor(random() * 70) - 35))::real,
         (random() - 0.5) * power(10::float8, floor(random() * 600) - 300)
  FROM generate_series(1, 2000) g;
)";

class CliVerify : public ::testing::Test {
 protected:
  void SetUp() override {
    QB_REQUIRE_SERVERS();
    db_ = std::make_unique<ScratchDatabases>();
  }

  // Puts the extra options after the two addresses, so repeated runs in one test differ only in
  // those options.
  std::vector<std::string> args(std::vector<std::string> extra) {
    std::vector<std::string> all = {"--from", sourceUri(db_->pgBoxes()), "--to", targetUri(db_->myBoxes())};
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
  }

  std::unique_ptr<ScratchDatabases> db_;
};

// The search resumes one character after each hit, so overlapping matches count: "aa" occurs twice
// in "aaa".
size_t occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Every type the conversion maps, copied and compared under both dialects: any canonical text the
// two servers print differently shows here as a difference.
TEST_F(CliVerify, EveryMappedTypeArrivesEqual) {
  db_->pgExec(kRoundTripTypes);
  std::string columns = "\"K e\"\"y`\" integer", values = "1", nulls = "2";
  const auto cases = roundTripCases();
  for (size_t i = 0; i < cases.size(); ++i) {
    columns += ", c" + std::to_string(i) + " " + cases[i].pgType;
    values += ", " + std::string(cases[i].pgValue);
    nulls += ", NULL";
  }
  db_->pgExec("CREATE TABLE \"Odd Ta\"\"ble`\" (" + columns + ")");
  db_->pgExec("INSERT INTO \"Odd Ta\"\"ble`\" VALUES (" + values + "), (" + nulls + ")");
  db_->pgExec(kAwkward);
  for (const char* dialect : {"mariadb", "mysql8"}) {
    SCOPED_TRACE(dialect);
    const auto [run, report] = runCliReported(args({"--verify", "--mode", "drop"}), {{"QB_TARGET_DIALECT", dialect}});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(verificationOf(report, "awkward"), "2011 / 2011: equal") << run.err;
    EXPECT_EQ(verificationOf(report, "Odd Ta\"ble`"), "2 / 2: equal") << run.err;
    const std::string json = report.dump(2);
    EXPECT_EQ(occurrences(json, "\"result\": \"equal\""), 2u) << json;
    EXPECT_EQ(occurrences(json, "\"counted_only\": []"), 2u) << json;
  }
  // A change in the last column only: every column before it must compare equal one by one too.
  const std::string last = "c" + std::to_string(cases.size() - 1);
  db_->myExec("UPDATE `Odd Ta\"ble``` SET " + last + " = 'x' WHERE `K e\"y``` = 2");
  db_->myExec("UPDATE awkward SET tm = '01:02:03' WHERE id = 4");
  const auto [run, report] = runCliReported(args({"--verify-only"}));
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(verificationOf(report, "Odd Ta\"ble`"), "2 / 2: differs: rows 2 / 2, column " + last + ": NULLs 1 / 0")
      << run.err;
  EXPECT_EQ(verificationOf(report, "awkward"), "2011 / 2011: differs: rows 2011 / 2011, column tm: NULLs 2007 / 2006")
      << run.err;
}

// A source database in another encoding: its text arrives as UTF-8, and both sides hash it so.
TEST_F(CliVerify, ASourceInAnotherEncodingArrivesEqual) {
  ConnectionBoxes latin1 = db_->pgBoxes();
  latin1.database += "_latin1";
  PgScratchDatabase database(latin1.database, "ENCODING 'LATIN1' TEMPLATE template0 LC_COLLATE 'C' LC_CTYPE 'C'");
  {
    PgConnection pg;
    pg.open(buildSourceString(latin1));
    pg.exec("CREATE TABLE names (id int PRIMARY KEY, v text, c char(4)); "
            "INSERT INTO names VALUES (1, 'café', 'é'), (2, 'ÿ ü', NULL)");
  }
  const auto [run, report] = runCliReported({"--from", sourceUri(latin1), "--to", targetUri(db_->myBoxes()), "--verify"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(verificationOf(report, "names"), "2 / 2: equal") << run.err;
  EXPECT_EQ(db_->myScalar("SELECT CONCAT(v, '|', c) FROM names WHERE id = 1"), "café|é");
}

// A value above half of max_allowed_packet, whose hexadecimal text MariaDB cannot give, is compared
// by its digest: copied exactly, it reads equal; changed by one byte, it differs.
TEST_F(CliVerify, AValueAboveHalfThePacketLimitComparesEqual) {
  const ServerGlobal packet(*db_, "max_allowed_packet", "4194304");
  db_->pgExec("CREATE TABLE big (id int PRIMARY KEY, b bytea);"
              "INSERT INTO big VALUES (1, decode(repeat('ab', 3000000), 'hex')), (2, '\\x01')");
  const auto [run, report] = runCliReported(args({"--verify"}));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(verificationOf(report, "big"), "2 / 2: equal") << run.err;
  db_->myExec("UPDATE big SET b = CONCAT(LEFT(b, 2999999), X'ac') WHERE id = 1");
  const auto [after, changed] = runCliReported(args({"--verify-only"}));
  EXPECT_EQ(after.status, 1) << after.err;
  EXPECT_EQ(tableIn(changed, "big").at("verification").value("column", ""), "b") << after.err;
}

// Rows far above max_allowed_packet, which LOAD DATA takes: the destination's text of such a row
// would pass the limit and read NULL, so long texts go into it as their digests. Copied exactly,
// the rows read equal; two long values swapped between rows are still found.
TEST_F(CliVerify, RowsAboveThePacketLimitCompareEqualAndMovedValuesAreFound) {
  const ServerGlobal packet(*db_, "max_allowed_packet", "1048576");
  db_->pgExec("CREATE TABLE docs (id int PRIMARY KEY, a text, b text NOT NULL);"
              "INSERT INTO docs SELECT g, repeat(chr(96 + g), 5000000), repeat('é', 600 * g) FROM generate_series(1, 3) g;"
              "INSERT INTO docs VALUES (4, NULL, '')");
  const auto [run, report] = runCliReported(args({"--verify"}));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(verificationOf(report, "docs"), "4 / 4: equal") << run.err;
  db_->pgExec("UPDATE docs SET a = CASE id WHEN 1 THEN repeat('b', 5000000) ELSE repeat('a', 5000000) END WHERE id IN (1, 2)");
  const auto [after, changed] = runCliReported(args({"--verify-only"}));
  EXPECT_EQ(after.status, 1) << after.err;
  EXPECT_NE(verificationOf(changed, "docs").find("values moved between rows"), std::string::npos) << after.err;
}

// Values that leave the copy's stream for their size (bytes, text, JSON), read again at the run's
// snapshot by two jobs, compare equal.
TEST_F(CliVerify, LargeValuesCompareEqual) {
  db_->pgExec("CREATE TABLE large (id int PRIMARY KEY, b bytea, t text, j json, jb jsonb);"
              "INSERT INTO large SELECT 1, string_agg(sha256(int4send(i)), ''::bytea), "
              "string_agg(md5(i::text) || E'\\t\u20ac\\\\', ''), "
              "('[' || string_agg('\"' || md5(i::text) || '\"', ',') || ']')::json, "
              "('[' || string_agg('\"' || md5((i + 1)::text) || '\"', ',') || ']')::jsonb "
              "FROM generate_series(1, 100000) i;"
              "INSERT INTO large VALUES (2, '\\x01', 'small', '[]', '{}');"
              "CREATE TABLE other (n int); INSERT INTO other VALUES (1)");
  const auto [run, report] = runCliReported(args({"--verify", "--jobs", "2"}));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(verificationOf(report, "large"), "2 / 2: equal") << run.err;
}

// A destination changed by hand after the copy: --verify-only names the table and the first
// column that differs, leaves the other table equal, and exits 1.
TEST_F(CliVerify, FindsADestinationChangedAfterTheCopy) {
  db_->pgExec(R"(
    CREATE TABLE orders (id serial PRIMARY KEY, item text NOT NULL, qty int, placed date, price double precision,
                         shipped boolean);
    INSERT INTO orders (item, qty, placed, price, shipped)
      SELECT 'item ' || g, g % 7, DATE '2024-01-01' + g, g * 0.1, g % 2 = 0 FROM generate_series(1, 200) g;
    CREATE TABLE items (code varchar(20) PRIMARY KEY, price numeric(8,2));
    INSERT INTO items SELECT 'c' || g, g * 1.25 FROM generate_series(1, 30) g;)");
  struct Case {
    const char* name;
    const char* change;
    const char* found;
  } cases[] = {
      {"changed value", "UPDATE orders SET item = 'item 5 ' WHERE id = 5",
       "differs: rows 200 / 200, column item: NULLs 0 / 0, values differ"},
      {"changed last digit of a double", "UPDATE orders SET price = 0.30000000000000004 WHERE id = 3",
       "differs: rows 200 / 200, column price: NULLs 0 / 0, values differ"},
      // A boolean column holds the number itself: true stored as -1 is not the source's true.
      {"true stored as -1", "UPDATE orders SET shipped = -1 WHERE id = 4",
       "differs: rows 200 / 200, column shipped: NULLs 0 / 0, values differ"},
      {"value made NULL", "UPDATE orders SET placed = NULL WHERE id = 9",
       "differs: rows 200 / 200, column placed: NULLs 0 / 1"},
      {"missing row", "DELETE FROM orders WHERE id = 7", "differs: rows 200 / 199, column id: NULLs 0 / 0, values differ"},
      {"extra row", "INSERT INTO orders (item, qty) VALUES ('extra', 1)",
       "differs: rows 200 / 201, column id: NULLs 0 / 0, values differ"},
      {"values swapped between two rows", "UPDATE orders SET qty = 3 - qty WHERE id IN (1, 2)",
       "differs: rows 200 / 200, values moved between rows"},
      // The destination sums a table keyed by one integer in two halves of the key's range.
      {"changed value in the upper half", "UPDATE orders SET qty = qty + 1 WHERE id = 150",
       "differs: rows 200 / 200, column qty: NULLs 0 / 0, values differ"},
      {"values swapped across the halves", "UPDATE orders SET qty = 5 - qty WHERE id IN (1, 200)",
       "differs: rows 200 / 200, values moved between rows"},
      {"duplicated row", "INSERT INTO orders (id, item, qty, placed, price, shipped) SELECT 1000, item, qty, placed, "
                         "price, shipped "
                         "FROM orders WHERE id = 1",
       "differs: rows 200 / 201"},
      {"table gone", "DROP TABLE orders", "failed: Error 1146"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CliOutcome copy = runCli(args({"--mode", "drop", "--constraints", "none"}));
    ASSERT_EQ(copy.status, 0) << copy.err;
    const CliOutcome before = runCli(args({"--verify-only"}));
    EXPECT_EQ(before.status, 0) << before.err;
    db_->myExec(c.change);
    const std::string rowsBefore = db_->myScalar("SELECT count(*) FROM items");
    const auto [run, report] = runCliReported(args({"--verify-only"}));
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find(c.found), std::string::npos) << run.err;
    EXPECT_EQ(verificationOf(report, "items"), "30 / 30: equal") << run.err;
    // Nothing converted, nothing written.
    EXPECT_EQ(run.err.find("rows written"), std::string::npos) << run.err;
    EXPECT_EQ(db_->myScalar("SELECT count(*) FROM items"), rowsBefore);
    const std::string json = report.dump(2);
    EXPECT_EQ(report.at("settings").at("verify"), "only") << json;
    EXPECT_TRUE(tableIn(report, "orders").contains("verify_seconds")) << json;
    EXPECT_EQ(occurrences(json, "\"result\": \"equal\""), 1u) << json;
    EXPECT_NE(verificationOf(report, "orders").find(c.found), std::string::npos) << json;
  }
}

// A destination column changed by hand: values rounded to fewer digits, a NULL where the source
// column is NOT NULL, and, where the values are still the same, the definition itself.
TEST_F(CliVerify, FindsADestinationColumnChangedInType) {
  db_->pgExec(R"(
    CREATE TABLE ledger (id int PRIMARY KEY, memo text NOT NULL, amount numeric(8,2) NOT NULL, at timestamp);
    INSERT INTO ledger SELECT g, 'mémo ' || g, g * 1.25, TIMESTAMP '2024-01-01 00:00:00.123456' + g * INTERVAL '1 s'
      FROM generate_series(1, 50) g;)");
  struct Case {
    const char* name;
    std::vector<const char*> changes;
    const char* found;
  } cases[] = {
      {"wider decimal, same scale", {"ALTER TABLE ledger MODIFY amount decimal(12,2) NOT NULL"},
       "50 / 50: definition differs: column `amount` is decimal(12,2), where the plan made decimal(8,2)"},
      {"text kept in another character set", {"ALTER TABLE ledger MODIFY memo varchar(20) CHARACTER SET latin1 NOT NULL"},
       "50 / 50: definition differs: column `memo` is varchar(20), where the plan made longtext; column `memo` collates "
       "latin1_swedish_ci, where the plan made utf8mb4_nopad_bin"},
      {"decimal rounded to one digit", {"ALTER TABLE ledger MODIFY amount decimal(8,1) NOT NULL"},
       "50 / 50: differs: rows 50 / 50, column amount: NULLs 0 / 0, values differ; definition differs: column `amount` is "
       "decimal(8,1), where the plan made decimal(8,2)"},
      {"fraction of seconds cut", {"ALTER TABLE ledger MODIFY at datetime(3)"},
       "50 / 50: differs: rows 50 / 50, column at: NULLs 0 / 0, values differ; definition differs: column `at` is "
       "datetime(3), where the plan made datetime(6)"},
      {"NULL in a NOT NULL column", {"ALTER TABLE ledger MODIFY memo longtext NULL", "UPDATE ledger SET memo = NULL WHERE id = 30"},
       "50 / 50: differs: rows 50 / 50, column memo: NULLs 0 / 1; definition differs: column `memo` takes NULL, where the "
       "plan made it NOT NULL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CliOutcome copy = runCli(args({"--mode", "drop", "--constraints", "none"}));
    ASSERT_EQ(copy.status, 0) << copy.err;
    for (const char* change : c.changes) db_->myExec(change);
    const auto [run, report] = runCliReported(args({"--verify-only"}));
    EXPECT_EQ(verificationOf(report, "ledger"), c.found) << run.err;
  }
}

}  // namespace
}  // namespace qb::test
