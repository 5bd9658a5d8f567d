/*
 * Checks how column types and index prefixes are chosen so that a key fits InnoDB's limit of 3072
 * bytes, with text counted at 4 bytes a character. sizeKeys takes the column types and the keys
 * and returns a type per column and a prefix per key part. Columns of a unique key are shortened
 * themselves, since a prefix would make values that differ later count as duplicates. A plain
 * index leaves the types alone and gets prefixes instead. The second test covers keyBytes, the
 * stored size of a single key part. No server is needed.
 */
#include <gtest/gtest.h>

#include "convert/key_sizing.h"
#include "support/my_types.h"

namespace qb {
namespace {

constexpr KeyKind U = KeyKind::Unique;
constexpr KeyKind P = KeyKind::Plain;

// Prefixes written as one text per key, "-" for a whole column: {"768", "-,767"}.
std::vector<std::string> prefixTexts(const SizedKeys& sized) {
  std::vector<std::string> out;
  for (const auto& key : sized.prefixes) {
    std::string text;
    // The comma depends on text being non-empty, which holds from the second part on because a
    // part writes at least one character.
    for (const auto& p : key) text += (text.empty() ? "" : ",") + (p ? std::to_string(*p) : std::string("-"));
    out.push_back(text);
  }
  return out;
}

// A key column as its type text and declared length.
struct Column {
  const char* type;
  // The length declared in the source, if there is one. It caps the new type: longtext with 300
  // becomes varchar(300), while 1000 is still cut to 768.
  std::optional<int32_t> declaredLength;
};

// keys refer to columns by position. types has one entry per column, and prefixes one entry per
// key in the order of keys.
struct SizingCase {
  const char* label;
  std::vector<Column> columns;
  std::vector<KeyShape> keys;
  std::vector<std::string> types;
  std::vector<std::string> prefixes;
};

TEST(KeySizing, KeysFitInnoDbsBudget) {
  // Fixed-size parts are taken off the budget first and the rest is divided by 4, rounding down.
  // With an integer, (3072 - 4) / 4 gives 767. With datetime(6) at 8 bytes and decimal(20,4) at
  // 10, 3054 / 4 gives 763. A short text frees its share: varchar(100) uses 400 bytes, leaving
  // 2672 / 4 = 668. Four varchar(255) would need 4080 bytes, so each gets 768 / 4 = 192.
  const SizingCase cases[] = {
      {"text primary key", {{"longtext", {}}}, {{U, {0}}}, {"varchar(768)"}, {"-"}},
      {"declared length that fits is kept", {{"longtext", 300}}, {{U, {0}}}, {"varchar(300)"}, {"-"}},
      {"declared length over the budget is cut to it", {{"longtext", 1000}}, {{U, {0}}}, {"varchar(768)"}, {"-"}},
      {"bytea key counts bytes", {{"longblob", {}}}, {{U, {0}}}, {"varbinary(3072)"}, {"-"}},
      {"uuid text key", {{"text", {}}}, {{U, {0}}}, {"varchar(768)"}, {"-"}},
      {"integer beside text shares the budget",
       {{"integer", {}}, {"longtext", {}}}, {{U, {0, 1}}}, {"integer", "varchar(767)"}, {"-,-"}},
      {"two texts split it", {{"longtext", {}}, {"longtext", {}}}, {{U, {0, 1}}},
       {"varchar(384)", "varchar(384)"}, {"-,-"}},
      {"a short declared text leaves the rest to the other",
       {{"longtext", 100}, {"longtext", {}}}, {{U, {0, 1}}}, {"varchar(100)", "varchar(668)"}, {"-,-"}},
      {"varchar columns that fit stay",
       {{"varchar(255)", {}}, {"varchar(255)", {}}}, {{U, {0, 1}}}, {"varchar(255)", "varchar(255)"}, {"-,-"}},
      {"four varchar(255) are cut to an equal share",
       {{"varchar(255)", {}}, {"varchar(255)", {}}, {"varchar(255)", {}}, {"varchar(255)", {}}},
       {{U, {0, 1, 2, 3}}},
       {"varchar(192)", "varchar(192)", "varchar(192)", "varchar(192)"}, {"-,-,-,-"}},
      {"datetime and decimal count their stored size",
       {{"datetime(6)", {}}, {"decimal(20,4)", {}}, {"longtext", {}}}, {{U, {0, 1, 2}}},
       {"datetime(6)", "decimal(20,4)", "varchar(763)"}, {"-,-,-"}},
      {"a column in two unique keys takes the shorter length",
       {{"longtext", {}}, {"longtext", {}}}, {{U, {0}}, {U, {0, 1}}},
       {"varchar(384)", "varchar(384)"}, {"-", "-,-"}},
      {"plain index on text gets a prefix, the type stays",
       {{"longtext", {}}}, {{P, {0}}}, {"longtext"}, {"768"}},
      {"plain index on bytea", {{"longblob", {}}}, {{P, {0}}}, {"longblob"}, {"3072"}},
      {"plain index beside an integer", {{"longtext", {}}, {"bigint", {}}}, {{P, {0, 1}}},
       {"longtext", "bigint"}, {"766,-"}},
      {"plain index on a short varchar needs no prefix", {{"varchar(100)", {}}}, {{P, {0}}}, {"varchar(100)"}, {"-"}},
      {"plain index over too many varchars prefixes each",
       {{"varchar(255)", {}}, {"varchar(255)", {}}, {"varchar(255)", {}}, {"varchar(255)", {}}},
       {{P, {0, 1, 2, 3}}},
       {"varchar(255)", "varchar(255)", "varchar(255)", "varchar(255)"}, {"192,192,192,192"}},
      {"plain index on a column a unique key bounded",
       {{"longtext", {}}}, {{U, {0}}, {P, {0}}}, {"varchar(768)"}, {"-", "-"}},
      {"auto-increment key is a bigint", {{"bigint auto_increment UNIQUE ", {}}, {"longtext", {}}},
       {{U, {0, 1}}}, {"bigint auto_increment UNIQUE ", "varchar(766)"}, {"-,-"}},
      {"columns in no key are left alone", {{"longtext", {}}, {"integer", {}}}, {{U, {1}}},
       {"longtext", "integer"}, {"-"}},
  };
  for (const SizingCase& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<KeyColumnType> columns;
    for (const Column& column : c.columns) columns.push_back({test::myType(column.type), column.declaredLength});
    // The keys are sized together, not one by one: a column in two unique keys must fit both, and
    // a plain index sees the type a unique key has already shortened and then needs no prefix.
    const SizedKeys sized = sizeKeys(columns, c.keys);
    std::vector<std::string> texts;
    for (const MyType& type : sized.types) texts.push_back(type.text());
    EXPECT_EQ(texts, c.types);
    EXPECT_EQ(prefixTexts(sized), c.prefixes);
  }
}

TEST(KeySizing, KeyPartBytes) {
  // Decimals store 9 digits in 4 bytes on either side of the point, and fewer digits in less:
  // decimal(10,2) has 8 and 2 digits, so 4 + 1 = 5. Fractional seconds add a byte per two digits,
  // rounded up: datetime(3) is 5 + 2 = 7. Unbounded text and blobs have no size, hence nullopt.
  const std::pair<const char*, std::optional<int64_t>> cases[] = {
      {"integer", 4},        {"bigint auto_increment UNIQUE ", 8}, {"varchar(10)", 40}, {"char(3)", 12},
      {"varbinary(9)", 9},   {"decimal(10,2)", 5},                 {"decimal(65,30)", 30}, {"datetime", 5},
      {"datetime(3)", 7},    {"time(6)", 6},                       {"longtext", std::nullopt},
      {"text", std::nullopt}, {"longblob", std::nullopt},
  };
  for (const auto& [type, bytes] : cases) EXPECT_EQ(test::myType(type).keyBytes(), bytes) << type;
}

}  // namespace
}  // namespace qb
