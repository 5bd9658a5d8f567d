/*
 * Checks the computed row sizes against a live server. Each case lists column types with the byte
 * counts expected from rowBytes and, where given, innodbRecordBytes; the same type text then
 * builds a real CREATE TABLE. The server's acceptance or refusal must match what the two counts
 * predict, so an error in either formula shows up near its limit.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "convert/row_size.h"
#include "support/my_types.h"
#include "support/servers.h"

namespace qb {
namespace {

// A column as its type text and nullability.
struct Column {
  const char* type;
  bool nullable;
};

// `bytes` is the expected rowBytes result and `recordBytes` the expected innodbRecordBytes result,
// both for the whole row.
struct RowSizeCase {
  const char* name;
  std::vector<Column> columns;
  int64_t bytes;
  int64_t recordBytes = -1;  // -1: only checked against the server
  bool primaryKey = false;   // on the first column
};

// Appends n copies of the column after those in `before`, so a key column passed there stays
// first, where the PRIMARY KEY clause expects c0.
std::vector<Column> times(int n, Column column, std::vector<Column> before = {}) {
  before.insert(before.end(), static_cast<size_t>(n), column);
  return before;
}

// Each count is checked against the server itself: a table is created exactly when both counts are
// within their limits (InnoDB's for 16 KiB pages under innodb_strict_mode, the test server's).
TEST(RowSize, CountsAsTheDestinationDoes) {
  QB_REQUIRE_SERVERS();
  // Nullable columns cost one bit each, rounded up to whole bytes: 32 of them add 4, 33 add 5 and
  // 70 add 9.
  const RowSizeCase cases[] = {
      {"the widest varchar and its two length bytes", {{"varchar(16383)", false}}, 65534},
      {"one byte to spare", {{"varchar(16383)", false}, {"tinyint", false}}, 65535},
      {"one byte over", {{"varchar(16383)", false}, {"smallint", false}}, 65536},
      {"a null bit over", {{"varchar(16383)", false}, {"tinyint", true}}, 65536},
      {"char and binary without length bytes", [] {
         // At four bytes a character, 64 * 1020 + 255 = 65535, exactly the most a row may have.
         std::vector<Column> columns(64, {"char(255)", false});
         columns.push_back({"binary(255)", false});
         return columns;
       }(), 65535},
      {"varbinary, decimals and times",
       {{"varbinary(65000)", false}, {"decimal(65,30)", false}, {"datetime(6)", false}, {"time(3)", false},
        {"date", false}, {"double", false}, {"float", false}, {"bigint auto_increment UNIQUE ", false}},
       65000 + 2 + 30 + 8 + 5 + 3 + 8 + 4 + 8},
      {"long text and blob by their pointers",
       {{"varchar(16000)", false}, {"longtext", false}, {"longblob", false}, {"text", true}}, 64002 + 12 + 12 + 10 + 1},
      {"seventy short varchars", std::vector<Column>(70, {"varchar(255)", true}), 70 * 1022 + 9},
      // InnoDB's record: 5 bytes of header, 13 of its own columns, 6 of row id without a key.
      {"32 varchars within a page", times(32, {"varchar(63)", true}), 32 * 253 + 4, 32 * 253 + 5 + 13 + 6 + 4},
      {"33 varchars past it", times(33, {"varchar(63)", true}), 33 * 253 + 5, 33 * 253 + 5 + 13 + 6 + 5},
      {"a key in place of the row id, one byte too many",
       times(32, {"varchar(63)", true}, {{"bigint", false}}), 8 + 32 * 253 + 4, 8 + 32 * 253 + 5 + 13 + 4, true},
      {"a key in place of the row id, one byte to spare",
       times(32, {"varchar(63)", false}, {{"bigint", false}, {"smallint", false}, {"tinyint", false}}),
       11 + 32 * 253, 11 + 32 * 253 + 5 + 13, true},
      {"long texts by their references", times(385, {"longtext", false}), 385 * 12, 385 * 21 + 24},
      {"one long text too many", times(386, {"longtext", false}), 386 * 12, 386 * 21 + 24},
      {"fixed columns without length bytes", times(1000, {"bigint", false}), 8000, 8000 + 24},
  };
  const int64_t pageLimit = innodbRecordLimit(16384);
  ASSERT_EQ(pageLimit, 8126);
  test::ScratchDatabases db;
  for (const RowSizeCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<RowColumn> columns;
    for (const Column& column : c.columns) columns.push_back({test::myType(column.type), column.nullable});
    EXPECT_EQ(rowBytes(columns), c.bytes);
    const int64_t record = innodbRecordBytes(columns, c.primaryKey);
    // A case without an expected record size still has its computed one tested by the final
    // comparison.
    if (c.recordBytes >= 0) {
      EXPECT_EQ(record, c.recordBytes);
    }
    std::string create = "CREATE TABLE r (";
    for (size_t i = 0; i < c.columns.size(); ++i)
      create += (i ? ", c" : "c") + std::to_string(i) + " " + c.columns[i].type +
                (c.columns[i].nullable ? " NULL" : " NOT NULL");
    if (c.primaryKey) create += ", PRIMARY KEY (c0)";
    create += ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 ROW_FORMAT=DYNAMIC";
    bool created = true;
    try {
      // Dropping the table at once frees the name r for the next case; a refused CREATE leaves
      // nothing to drop.
      db.myExec(create);
      db.myExec("DROP TABLE r");
    } catch (const DbError& e) {
      created = false;
      // Only a row-size refusal counts; without this check a syntax error would pass for a
      // correctly predicted refusal.
      EXPECT_EQ(e.number(), 1118) << e.description();
    }
    // The row limit is inclusive but the page limit is not: a record of 8125 bytes is accepted,
    // one of 8126 refused.
    EXPECT_EQ(created, c.bytes <= kMaxRowBytes && record < pageLimit) << record;
  }
}

}  // namespace
}  // namespace qb
