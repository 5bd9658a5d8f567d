#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>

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
      EXPECT_NO_THROW(convert(c.name));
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

// The FNV-1a value of a text, as an independent reference for the suffix.
std::string fnvSuffix(const std::string& text) {
  uint32_t h = 2166136261u;
  for (unsigned char c : text) h = (h ^ c) * 16777619u;
  char buf[16];
  std::snprintf(buf, sizeof buf, "_%08x", h);
  return buf;
}

size_t characters(const std::string& utf8) {
  size_t n = 0;
  for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
  return n;
}

TEST(Names, NamesOverSixtyFourCharactersAreCutWithAHashSuffix) {
  const std::string umlaut = "\xC3\xA4";  // ä, two bytes
  std::string umlauts;
  for (int i = 0; i < 70; ++i) umlauts += umlaut;
  std::string umlauts55;
  for (int i = 0; i < 55; ++i) umlauts55 += umlaut;
  struct FitCase {
    const char* label;
    std::string name;
    std::string fitted;
  };
  const FitCase cases[] = {
      {"64 characters stay", std::string(64, 'a'), std::string(64, 'a')},
      {"65 characters are cut", std::string(65, 'a'), std::string(55, 'a') + fnvSuffix(std::string(65, 'a'))},
      {"characters, not bytes, are counted and never split", umlauts, umlauts55 + fnvSuffix(umlauts)},
      {"64 two-byte characters stay", umlauts.substr(0, 128), umlauts.substr(0, 128)},
  };
  for (const FitCase& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(fitIdentifier(c.name), c.fitted);
    EXPECT_LE(characters(fitIdentifier(c.name)), 64u);
  }

  // Names that differ only past the cut stay apart.
  const std::string base(70, 'x');
  EXPECT_NE(fitIdentifier(base + "1"), fitIdentifier(base + "2"));

  // A 63-character name that starts with a digit gains "__" in normalising and is then cut.
  const std::string digits = "1" + std::string(62, 'A');
  const std::string normalised = "__1" + std::string(62, 'a');
  EXPECT_EQ(convert(digits), normalised.substr(0, 55) + fnvSuffix(normalised));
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

// Source names where MySQL takes them, a suffix where it would refuse or confuse them: index names
// compare without case per table, PRIMARY is the primary key's, and MySQL 8's check names are per
// schema.
TEST(Names, SourceIndexAndCheckNamesStayWhereMySqlTakesThem) {
  SourceTable t;
  t.name = "Orders";
  t.indexes = {{"orders_pkey", {}, true, true, {}}, {"By_Date", {}, false, false, {}},
               {"by_date", {}, false, false, {}}, {"primary", {}, false, false, {}}, {std::string(70, 'i'), {}, false, false, {}}};
  t.expressionIndexes = {{"BY_DATE", false, "btree", {}, {}, {}}};
  t.checks = {{"positive", "CHECK (x > 0)", true}, {"Positive", "CHECK (x < 9)", true}, {"shared", "CHECK (y)", true}};

  const DestinationNames source = destinationNames(t, NameRule::Source, {"shared"});
  const struct {
    const char* label;
    std::string got, expected;
  } cases[] = {
      {"the primary key is PRIMARY", source.index("orders_pkey"), "PRIMARY"},
      {"an index keeps its name", source.index("By_Date"), "By_Date"},
      {"a name equal but for case takes a suffix", source.index("by_date"), "by_date_2"},
      {"an expression index shares the table's names", source.index("BY_DATE"), "BY_DATE_3"},
      {"an index named primary takes a suffix", source.index("primary"), "primary_2"},
      {"a long name is cut", source.index(std::string(70, 'i')), fitIdentifier(std::string(70, 'i'))},
      {"a check keeps its name", source.check("positive"), "positive"},
      {"a check equal but for case takes a suffix", source.check("Positive"), "Positive_2"},
      {"a check another table claims takes the table's name", source.check("shared"), "shared_orders"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.label;
  // Each name that is not the source's is listed with its reason.
  EXPECT_EQ(source.renamed.size(), 6u);

  const DestinationNames prefixed = destinationNames(t, NameRule::Prefixed, {"shared"});
  EXPECT_EQ(prefixed.index("By_Date"), "orders_By_Date_ndx");
  EXPECT_EQ(prefixed.check("shared"), "orders_shared");
  EXPECT_TRUE(prefixed.renamed.empty());
}

}  // namespace
}  // namespace qb
