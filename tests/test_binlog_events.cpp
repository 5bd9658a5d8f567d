/*
 * Checks the reading of MySQL row events from bytes written out by hand, with no server.
 * parseTableMap runs first, since parseRows needs the column's type and metadata to know how many
 * bytes a value takes and how to print it. The helpers keep to one column and one row, so a case
 * varies little else.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "follow/binlog_events.h"

namespace qb::binlog {
namespace {

std::string bytes(std::initializer_list<int> list) {
  std::string out;
  for (int b : list) out += static_cast<char>(b);
  return out;
}

// A table map of one nullable column of `type` with its metadata bytes.
std::string tableMap(uint8_t type, const std::string& meta) {
  // In order: six bytes of table id and two of flags, the length-prefixed names qb and t, each
  // closed by a NUL, the column count, the type, the metadata's length and bytes, and the bitmap
  // of nullable columns. The NULs are added apart because a literal would end at them.
  return bytes({7, 0, 0, 0, 0, 0, 0, 0}) + "\x02qb" + std::string(1, '\0') + "\x01t" + std::string(1, '\0') +
         bytes({1, type, static_cast<int>(meta.size())}) + meta + bytes({1});
}

// A v1 insert of one row of that column: its NULL bit clear, then the value's bytes.
std::string insertOf(const std::string& value) { return bytes({7, 0, 0, 0, 0, 0, 1, 0, 1, 1, 0}) + value; }

// Empty when the value is NULL and also when no row was reported.
std::optional<std::string> readOne(uint8_t type, const std::string& meta, const std::string& value, bool isUnsigned = false) {
  const TableMap map = parseTableMap(tableMap(type, meta));
  std::optional<std::string> out;
  parseRows(ev::kWriteV1, insertOf(value), map, {isUnsigned}, [&](const RowImage*, const RowImage* after) {
    out = after->values[0];
  });
  return out;
}

struct ValueCase {
  const char* what;
  uint8_t type;
  std::string meta;
  std::string value;
  // The row's bytes carry no sign information: the same four 0xff bytes read as -1 or 4294967295
  // depending on this flag.
  bool isUnsigned;
  const char* expected;
};

// Each value as MySQL prints it, from the binary log's own forms.
TEST(BinlogValues, ReadAsMySqlPrintsThem) {
  // In decimal(12,2) ten integer digits take one byte plus four and the fraction one: 0x80 is the
  // sign bit over a 0, 0x04d2 is 1234, 0x38 is 56. The negative value has every bit inverted.
  const ValueCase cases[] = {
      {"signed int", 3, "", bytes({0xff, 0xff, 0xff, 0xff}), false, "-1"},
      {"unsigned int", 3, "", bytes({0xff, 0xff, 0xff, 0xff}), true, "4294967295"},
      {"bigint", 8, "", bytes({0, 0, 0, 0, 0, 0, 0, 0x80}), false, "-9223372036854775808"},
      {"decimal(12,2)", 246, bytes({12, 2}), bytes({0x80, 0, 0, 0x04, 0xd2, 0x38}), false, "1234.56"},
      {"negative decimal(12,2)", 246, bytes({12, 2}), bytes({0x7f, 0xff, 0xff, 0xfb, 0x2d, 0xc7}), false, "-1234.56"},
      {"datetime(0)", 18, bytes({0}), bytes({0x99, 0xa6, 0x82, 0xa0, 0x00}), false, "2020-06-01 10:00:00"},
      {"datetime(6)", 18, bytes({6}), bytes({0x99, 0xa6, 0x82, 0xa0, 0x00, 0x00, 0x00, 0x07}), false,
       "2020-06-01 10:00:00.000007"},
      {"negative time", 19, bytes({0}), bytes({0x7f, 0xf0, 0x00}), false, "-01:00:00"},
      {"date", 10, "", bytes({0x5d, 0xd0, 0x0f}), false, "2024-02-29"},
      {"bit(3)", 16, bytes({3, 0}), bytes({5}), false, "101"},
      {"enum", 254, bytes({0xf7, 1}), bytes({2}), false, "2"},
      {"varchar(10)", 15, bytes({10, 0}), "\x03" "abc", false, "abc"},
      {"blob", 252, bytes({2}), bytes({2, 0, 0x00, 0xff}), false, nullptr},
      {"double", 5, bytes({8}), bytes({0x9a, 0x99, 0x99, 0x99, 0x99, 0x99, 0xb9, 0x3f}), false, "0.10000000000000001"},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<std::string> v = readOne(c.type, c.meta, c.value, c.isUnsigned);
    ASSERT_TRUE(v);
    // The blob holds a NUL byte, which a C string cannot carry, so its case has nullptr and its
    // two bytes are given here with their length.
    EXPECT_EQ(*v, c.expected ? std::string(c.expected) : std::string("\x00\xff", 2));
  }
}

TEST(BinlogValues, NullBitGivesNoValue) {
  const TableMap map = parseTableMap(tableMap(3, ""));
  // Without this flag the test would pass if the callback never ran.
  bool seen = false;
  parseRows(ev::kWriteV1, bytes({7, 0, 0, 0, 0, 0, 1, 0, 1, 1, 1}), map, {}, [&](const RowImage*, const RowImage* after) {
    seen = true;
    EXPECT_TRUE(after->present[0]);
    EXPECT_FALSE(after->values[0]);
  });
  EXPECT_TRUE(seen);
}

// Damaged bytes are refused, never read past.
TEST(BinlogValues, MalformedEventsAreRefused) {
  const struct {
    const char* what;
    std::string map;
    std::string rows;
  } cases[] = {
      {"a value cut short", tableMap(3, ""), insertOf(bytes({1, 2}))},
      {"a decimal of no digits", tableMap(246, bytes({0, 0})), insertOf(bytes({0x80}))},
      {"a fraction of seven digits", tableMap(18, bytes({7})), insertOf(bytes({0x99, 0xa6, 0x82, 0xa0, 0, 0, 0, 0, 0}))},
      {"a length past the end", tableMap(252, bytes({4})), insertOf(bytes({0xff, 0xff, 0xff, 0x7f, 1}))},
      {"rows of another column count", tableMap(3, ""), bytes({7, 0, 0, 0, 0, 0, 1, 0, 2, 3, 0, 0, 0, 0, 0})},
      {"rows of no columns", tableMap(3, ""), bytes({7, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0})},
      {"a table map cut short", tableMap(3, "").substr(0, 12), insertOf(bytes({0, 0, 0, 0}))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The table map is parsed inside the macro too, so that the one cut to 12 bytes, ending before
    // the table's name, counts as refused.
    EXPECT_THROW(parseRows(ev::kWriteV1, c.rows, parseTableMap(c.map), {}, [](const RowImage*, const RowImage*) {}),
                 MalformedEvent);
  }
}

}  // namespace
}  // namespace qb::binlog
