#include <gtest/gtest.h>

#include "convert/names.h"
#include "db/error.h"

namespace qb {
namespace {

struct NameCase {
  const char* in;
  const char* out;
};

TEST(Names, ConvertNormalisesAsShownInTheExamples) {
  const NameCase cases[] = {
      {"Customers", "customers"},
      {"Order Details", "order_details"},
      {"Time:Stamp", "time_stamp"},
      {"A B:C", "a_b_c"},
      {"XMIN", "__xmin"},
      {"Xmin", "__xmin"},
      {"xMiN", "__xmin"},
      {"xmin2", "xmin2"},
      {"my_xmin", "my_xmin"},
      {" xmin", "_xmin"},
      {"2010 Sales", "__2010_sales"},
      {"1:2", "__1_2"},
      {":9", "_9"},
      {" 9", "_9"},
      {"my-table.old", "my-table.old"},
      {"tab\there;\"q\"'", "tab\there;\"q\"'"},
      {"\xC3\x84RGER", "\xC3\xA4rger"},          // ÄRGER -> ärger
      {"\xCE\xA3\xCE\x9F\xCE\xA6", "\xCF\x83\xCE\xBF\xCF\x86"},  // Greek capitals lower-cased too
      {"", ""},
      {"   ", "___"},
      {"0", "__0"},
      {"__1", "__1"},
  };
  for (const auto& c : cases) EXPECT_EQ(convert(c.in), c.out) << "name: [" << c.in << "]";
}

TEST(Names, ConvertLeavesItsArgumentUnchanged) {
  const std::string name = "Order Details";
  convert(name);
  EXPECT_EQ(name, "Order Details");
}

// The limit counts UTF-16 code units, so a character outside the BMP counts twice.
TEST(Names, ConvertOverflowsAtThirtyTwoThousandSevenHundredSixtySevenCodeUnits) {
  const std::string smiley = "\xF0\x9F\x98\x80";  // U+1F600, two UTF-16 units
  struct LengthCase {
    std::string name;
    bool overflows;
  };
  std::string pairs;
  for (int i = 0; i < 16383; ++i) pairs += smiley;  // 32,766 units
  const LengthCase cases[] = {
      {std::string(32766, 'A'), false},
      {std::string(32767, 'A'), true},
      {std::string(40000, 'A'), true},
      {pairs, false},
      {pairs + "a", true},
  };
  for (const auto& c : cases) {
    if (!c.overflows) {
      EXPECT_EQ(convert(c.name).size(), c.name.size());
      continue;
    }
    try {
      convert(c.name);
      ADD_FAILURE() << "no overflow for " << c.name.size() << " bytes";
    } catch (const DbError& e) {
      EXPECT_EQ(e.number(), err::kOverflow);
      EXPECT_EQ(e.description(), "Overflow");
    }
  }
}

TEST(Names, QuotedEnclosesInBackquotesAndDoublesThem) {
  const NameCase cases[] = {
      {"customers", "`customers`"},
      {"a`b", "`a``b`"},
      {"``", "``````"},
      {"", "``"},
      {"x y\"z'", "`x y\"z'`"},
  };
  for (const auto& c : cases) EXPECT_EQ(quoted(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace qb
