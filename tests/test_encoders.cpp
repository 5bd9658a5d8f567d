/*
 * Feeds single rows of COPY text to the row encoders and compares the exact bytes written, or the
 * exact error raised. A plan made from value kinds tells an encoder how to treat each field. The
 * LOAD DATA and INSERT encoders get the same rows, so they must agree on what a row means and on
 * what is refused; the bind encoder joins them where an error has to name its row. A client handle
 * is created for the INSERT encoder's escaping but is not connected.
 */
#include <gtest/gtest.h>

#include <mysql.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "copy/encoders.h"
#include "copy/plan.h"
#include "db/error.h"

namespace qb {
namespace {

using namespace std::string_view_literals;

// Columns a, b, c, ... of the given kinds.
CopyPlan planOf(const std::vector<ValueKind>& kinds) {
  CopyPlan plan;
  plan.table = "t";
  for (size_t i = 0; i < kinds.size(); ++i) {
    // Column names follow from the position, so index 1 is `b` in the expected messages. This
    // holds for up to 26 kinds.
    const std::string name(1, static_cast<char>('a' + i));
    plan.columns.push_back({name, name, SentAs::AsIs, kinds[i]});
  }
  return plan;
}

// The client library escapes for the handle's character set, utf8mb4 before any connection, which
// is what the copy's sessions use; no server is needed for that.
struct UnconnectedHandle {
  struct Close {
    void operator()(MYSQL* m) const noexcept { mysql_close(m); }
  };
  // mysql_init(nullptr) allocates the handle and mysql_close frees it. It gives null when memory
  // runs out, which the tests assert against before they use it; unique_ptr does not call Close on
  // null.
  std::unique_ptr<MYSQL, Close> handle{mysql_init(nullptr)};
};

struct EncodeCase {
  const char* what;
  std::vector<ValueKind> kinds;
  // These views are made from plain literals and so end at the first NUL byte. A NUL is therefore
  // written in the cases as an escape, in the input as well as in the expected output.
  std::string_view row;       // as COPY sends it, without its line end
  std::string_view loadData;  // LOAD DATA's line
  // Ends in a comma, so that rows can be put one after another in a statement.
  std::string_view insert;    // the INSERT's row
};

const EncodeCase kEncodeCases[] = {
    {"plain text and UTF-8 pass unchanged", {ValueKind::Text, ValueKind::Text}, "abc\td\xc3\xa9",
     "abc\td\xc3\xa9\n", "('abc','d\xc3\xa9'),"},
    {"an empty text is not NULL", {ValueKind::Text, ValueKind::Text}, "\tx", "\tx\n", "('','x'),"},
    {"NULL", {ValueKind::Text, ValueKind::Text}, "\\N\tx", "\\N\tx\n", "(NULL,'x'),"},
    {"NULL beside an escape", {ValueKind::Text, ValueKind::Text}, "a\\tb\t\\N", "a\\tb\t\\N\n", "('a\tb',NULL),"},
    {"\\v and \\f, which LOAD DATA does not know, become their bytes", {ValueKind::Text}, "a\\vb\\fc",
     "a\vb\fc\n", "('a\vb\fc'),"},
    {"\\x41 is a hex escape", {ValueKind::Text}, "\\x41\\x4a", "AJ\n", "('AJ'),"},
    {"\\x takes one hex digit, or none and stands for x", {ValueKind::Text}, "\\x4z\\xg", "\x04zxg\n",
     "('\x04zxg'),"},
    {"\\101 is an octal escape of at most three digits", {ValueKind::Text}, "\\101\\0627", "A27\n", "('A27'),"},
    {"an octal NUL", {ValueKind::Text}, "a\\0b", "a\\0b\n", "('a\\0b'),"},
    {"a trailing backslash stands for itself", {ValueKind::Text}, "ab\\", "ab\\\\\n", "('ab\\\\'),"},
    {"an unknown escape stands for its character", {ValueKind::Text}, "\\8\\q", "8q\n", "('8q'),"},
    {"escaped tab, line end, carriage return and backslash", {ValueKind::Text}, "a\\tb\\nc\\rd\\\\e",
     "a\\tb\\nc\\rd\\\\e\n", "('a\tb\\nc\\rd\\\\e'),"},
    {"escaped 0x1A", {ValueKind::Text}, "\\x1a\\032", "\\Z\\Z\n", "('\\Z\\Z'),"},
    {"a raw 0x1A", {ValueKind::Text}, "a\x1a", "a\x1a\n", "('a\\Z'),"},
    {"a quote", {ValueKind::Text}, "it's \"so\"", "it's \"so\"\n", "('it\\'s \\\"so\\\"'),"},
    {"bytea as the bytes its hex digits stand for", {ValueKind::Bytes, ValueKind::Bytes}, "\\\\x00411A5c09\t\\\\x",
     "\\0A\\Z\\\\\\t\t\n", "(X'00411A5c09',X''),"},
    {"numbers and times as they come", {ValueKind::Number, ValueKind::Temporal}, "-1.5e3\t2024-02-29 10:00:00.5",
     "-1.5e3\t2024-02-29 10:00:00.5\n", "('-1.5e3','2024-02-29 10:00:00.5'),"},
};

TEST(CopyEncoders, EachWritesTheBytesTheCopyTextStandsFor) {
  UnconnectedHandle mysql;
  ASSERT_NE(mysql.handle, nullptr);
  for (const EncodeCase& c : kEncodeCases) {
    SCOPED_TRACE(c.what);
    const CopyPlan plan = planOf(c.kinds);
    std::string loadData;
    // Both encoders start with an empty string, so the comparison covers everything they wrote for
    // the row.
    LoadDataEncoder(plan).encode(c.row, 1, loadData);
    EXPECT_EQ(loadData, c.loadData);
    std::string insert;
    InsertEncoder(plan, mysql.handle.get()).encode(c.row, 1, insert);
    EXPECT_EQ(insert, c.insert);
  }
}

struct RefusedCase {
  const char* what;
  std::vector<ValueKind> kinds;
  std::string_view row;
  // The error number tells a row of the wrong shape from a value that MySQL cannot hold.
  long number;
  std::string_view description;
};

// The row number 7 is the one passed to encode() below. A wrong field count is reported without
// column or row. A tab at the end opens one more, empty field, so "a" and a tab is too much for
// one column. Decimals are counted as written: 31 are refused even when they are zeros.
const RefusedCase kRefusedCases[] = {
    {"too many fields", {ValueKind::Text}, "a\tb", err::kTypeMismatch,
     "the source sent more fields than the table has columns"},
    {"too many fields, the last empty", {ValueKind::Text}, "a\t", err::kTypeMismatch,
     "the source sent more fields than the table has columns"},
    {"too few fields", {ValueKind::Text, ValueKind::Text}, "a", err::kTypeMismatch,
     "the source sent fewer fields than the table has columns"},
    {"too few fields, with an escape", {ValueKind::Text, ValueKind::Text, ValueKind::Text}, "a\\t\t\\N",
     err::kTypeMismatch, "the source sent fewer fields than the table has columns"},
    {"an odd number of bytea digits", {ValueKind::Text, ValueKind::Bytes}, "a\t\\\\x123", err::kTypeMismatch,
     "column `b`, row 7: the source sent bytes in an unexpected form"},
    {"a bytea digit that is not hex", {ValueKind::Bytes}, "\\\\x0g", err::kTypeMismatch,
     "column `a`, row 7: the source sent bytes in an unexpected form"},
    {"bytea without its hex prefix", {ValueKind::Bytes}, "0041", err::kTypeMismatch,
     "column `a`, row 7: the source sent bytes in an unexpected form"},
    {"NaN", {ValueKind::Number}, "NaN", err::kOverflow, "column `a`, row 7: 'NaN': NaN has no MySQL equivalent"},
    {"a number of 31 decimals, trailing zeros among them", {ValueKind::Number}, "-1.0000000000000000000000000000000",
     err::kOverflow,
     "column `a`, row 7: '-1.0000000000000000000000000000000': more than 30 decimals would be truncated: MySQL's "
     "decimal holds 30"},
    {"a BC date", {ValueKind::Text, ValueKind::Temporal}, "x\t0044-03-15 BC", err::kOverflow,
     "column `b`, row 7: '0044-03-15 BC': a BC date has no MySQL equivalent"},
};

TEST(CopyEncoders, BothRefuseARowThatDoesNotFitItsColumns) {
  UnconnectedHandle mysql;
  ASSERT_NE(mysql.handle, nullptr);
  for (const RefusedCase& c : kRefusedCases) {
    SCOPED_TRACE(c.what);
    const CopyPlan plan = planOf(c.kinds);
    LoadDataEncoder loadData(plan);
    InsertEncoder insert(plan, mysql.handle.get());
    // Going through the base class holds both encoders to one message; the casts give the list a
    // single element type.
    for (RowEncoder* encoder : {static_cast<RowEncoder*>(&loadData), static_cast<RowEncoder*>(&insert)}) {
      std::string out;
      try {
        encoder->encode(c.row, 7, out);
        // Reached when encode() returns normally, which would mean that a bad row was let through.
        ADD_FAILURE() << (encoder == &loadData ? "LOAD DATA" : "INSERT") << " took it: " << out;
      } catch (const DbError& e) {
        EXPECT_EQ(e.number(), c.number);
        EXPECT_EQ(e.description(), c.description);
      }
    }
  }
}

// The refused value's row is named by its key, as the user finds it in the source; the position in
// the stream only for a table without one.
TEST(CopyEncoders, ARefusedValueNamesItsRowByItsKey) {
  struct Case {
    const char* what;
    // Positions in the plan's columns, in the key's own order: {2, 1} is printed as (c, b).
    std::vector<size_t> key;
    std::string_view row;  // a text, a number and a text
    std::string_view description;
  } cases[] = {
      {"no key", {}, "17\tNaN\tz", "column `b`, row 7: 'NaN': NaN has no MySQL equivalent"},
      {"one column", {0}, "17\tNaN\tz", "column `b`, row a = 17: 'NaN': NaN has no MySQL equivalent"},
      {"two columns, the refused one among them", {2, 1}, "x\tNaN\tk\\tl",
       "column `b`, row (c, b) = (k\tl, NaN): 'NaN': NaN has no MySQL equivalent"},
      {"a NULL in a unique key", {0}, "\\N\tNaN\tz", "column `b`, row a = NULL: 'NaN': NaN has no MySQL equivalent"},
  };
  UnconnectedHandle mysql;
  ASSERT_NE(mysql.handle, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CopyPlan plan = planOf({ValueKind::Text, ValueKind::Number, ValueKind::Text});
    // An empty key makes the message fall back to the row number passed in, 7.
    plan.key = c.key;
    LoadDataEncoder loadData(plan);
    InsertEncoder insert(plan, mysql.handle.get());
    BindEncoder bind(plan);
    for (RowEncoder* encoder : {static_cast<RowEncoder*>(&loadData), static_cast<RowEncoder*>(&insert),
                                static_cast<RowEncoder*>(&bind)}) {
      std::string out;
      try {
        encoder->encode(c.row, 7, out);
        ADD_FAILURE() << "taken: " << out;
      } catch (const DbError& e) {
        EXPECT_EQ(e.description(), c.description);
      }
    }
  }
}

}  // namespace
}  // namespace qb
