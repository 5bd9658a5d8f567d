#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "convert/row_size.h"
#include "support/servers.h"

namespace qb {
namespace {

struct RowSizeCase {
  const char* name;
  std::vector<RowColumn> columns;
  int64_t bytes;
};

// Each count is checked against the server itself: a table fits exactly when its count is at most
// the limit.
TEST(RowSize, CountsAsTheDestinationDoes) {
  QB_REQUIRE_SERVERS();
  const RowSizeCase cases[] = {
      {"the widest varchar and its two length bytes", {{"varchar(16383)", false}}, 65534},
      {"one byte to spare", {{"varchar(16383)", false}, {"tinyint", false}}, 65535},
      {"one byte over", {{"varchar(16383)", false}, {"smallint", false}}, 65536},
      {"a null bit over", {{"varchar(16383)", false}, {"tinyint", true}}, 65536},
      {"char and binary without length bytes", [] {
         std::vector<RowColumn> columns(64, {"char(255)", false});
         columns.push_back({"binary(255)", false});
         return columns;
       }(), 65535},
      {"varbinary, decimals and times",
       {{"varbinary(65000)", false}, {"decimal(65,30)", false}, {"datetime(6)", false}, {"time(3)", false},
        {"date", false}, {"double", false}, {"float", false}, {"bigint auto_increment UNIQUE ", false}},
       65000 + 2 + 30 + 8 + 5 + 3 + 8 + 4 + 8},
      {"long text and blob by their pointers",
       {{"varchar(16000)", false}, {"longtext", false}, {"longblob", false}, {"text", true}}, 64002 + 12 + 12 + 10 + 1},
      {"seventy short varchars", std::vector<RowColumn>(70, {"varchar(255)", true}), 70 * 1022 + 9},
  };
  test::ScratchDatabases db;
  for (const RowSizeCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rowBytes(c.columns), c.bytes);
    std::string create = "CREATE TABLE r (";
    for (size_t i = 0; i < c.columns.size(); ++i)
      create += (i ? ", c" : "c") + std::to_string(i) + " " + c.columns[i].typeText +
                (c.columns[i].nullable ? " NULL" : " NOT NULL");
    create += ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 ROW_FORMAT=DYNAMIC";
    bool created = true;
    try {
      db.myExec(create);
      db.myExec("DROP TABLE r");
    } catch (const DbError& e) {
      created = false;
      EXPECT_EQ(e.number(), 1118) << e.description();
    }
    EXPECT_EQ(created, c.bytes <= kMaxRowBytes);
  }
}

}  // namespace
}  // namespace qb
