/*
 * Runs tables of PostgreSQL default expressions through the translation to MySQL and compares the
 * resulting text, where an empty text means that the column gets no default. Plain cases go
 * through expectTranslations. Cases about refusals call translateDefault, which also gives the
 * reason, and cases about the current time pass a Clock. The last two tests go one level up, to
 * TranslateColumnDefault, which first has to find the column in a SourceTable built by hand here.
 */
#include <gtest/gtest.h>

#include "convert/defaults.h"
#include "db/error.h"
#include "support/my_types.h"

namespace qb {
namespace {

// The type is the destination column's type, written as text and parsed by test::myType, because
// the same default can translate differently for another type.
struct DefaultCase {
  const char* text;
  const char* type;
  const char* expected;
};

// No clock is passed, so these cases run with the translation's own default for it. A mismatch
// does not stop the loop, and the message names the default and the type of the failing row.
void expectTranslations(const std::vector<DefaultCase>& cases) {
  for (const auto& c : cases)
    EXPECT_EQ(translateDefaultText(c.text, test::myType(c.type)), c.expected) << "default [" << c.text << "] type [" << c.type << "]";
}

constexpr const char* kAutoIncrement = "bigint auto_increment UNIQUE ";

TEST(TranslateDefault, EdgeTable) {
  // Parentheses around a number go, while a quoted number keeps its quotes: (1) becomes 1, but
  // '-1'::integer stays '-1'. A bare word or a double-quoted name is no value and gives no
  // default. On tinyint(1), nextval still gives an empty text and not 0, so the sequence check
  // must win over the truth value reading.
  expectTranslations({
      {"nextval('orders_id_seq'::regclass)", kAutoIncrement, ""},
      {"nextval('orders_id_seq')", "integer", ""},
      {"'abc'::character varying", "varchar(20)", "'abc'"},
      {"'a(b)c'::text", "text", "'a(b)c'"},
      {"0", "integer", "0"},
      {"'-1'::integer", "integer", "'-1'"},
      {"(1)", "integer", "1"},
      {"Now()", "text", "CURRENT_TIMESTAMP"},
      {"('now'::text)::date", "date", "CURRENT_DATE"},
      {"CURRENT_DATE", "date", "CURRENT_DATE"},
      {"'2000-01-01'::date", "date", "'2000-01-01'"},
      {"date", "varchar(10)", ""},
      {"DATE", "date", ""},
      {"true", "tinyint(1)", "1"},
      {"false", "tinyint(1)", "0"},
      {"1", "tinyint(1)", "1"},
      {"-1", "tinyint(1)", "1"},
      {"\"ab\"", "text", ""},
      {"::x", "text", ""},
      {"nextval('s'::regclass)", "tinyint(1)", ""},
      {"1.5", "decimal(10,2)", "1.5"},
  });
}

// Parentheses and double quotes belong to a literal's value; so do casts and backslashes.
TEST(TranslateDefault, LiteralsStayLiteral) {
  // MySQL reads a backslash in a string as an escape, so the single one in C:\temp has to be
  // doubled, and C++ quoting doubles both sides once more. A doubled quote means the same to both
  // servers and stays. The last two rows are expressions and not literals, and they are refused.
  expectTranslations({
      {"'a(b)c'::text", "longtext", "'a(b)c'"},
      {"'say \"hi\"'::text", "longtext", "'say \"hi\"'"},
      {"'C:\\temp'::text", "longtext", "'C:\\\\temp'"},
      {"'it''s (here)'::text", "longtext", "'it''s (here)'"},
      {"'a::b'::text", "longtext", "'a::b'"},
      {"'(1,2)'::point", "longtext", "'(1,2)'"},
      {"'[1,5)'::int4range", "longtext", "'[1,5)'"},
      {"('x'::text || 'y(z)'::text)", "longtext", ""},
      {"lower((\"x\"))", "longtext", ""},
  });
}

// A default is rebuilt from its tokens: a value, a current time, a UUID generator or an expression
// the translation reads whole; anything else is no default and says why, never text passed on.
TEST(TranslateDefault, RebuiltFromTokensOrRefused) {
  // An expression comes out in parentheses, as MySQL wants for expression defaults: (1 + 2)
  // becomes ((1 + 2)), while the plain value (-5) becomes -5. An ARRAY of constants becomes a
  // string holding PostgreSQL's array text. Its quoting comes first and MySQL's second, so an
  // element with one quote and one backslash carries three backslashes in the array text and six
  // in the result. In the DROP TABLE row the backslash is an ordinary character to PostgreSQL;
  // left single, it would escape the next quote in MySQL and end the string early.
  const struct {
    const char* text;
    const char* type;
    const char* expected;
    const char* because;  // a part of the reason, for a refused one
  } cases[] = {
      {"gen_random_uuid()", "text", "(UUID())", ""},
      {"uuid_generate_v4()", "text", "(UUID())", ""},
      {"extensions.uuid_generate_v4()", "text", "(UUID())", ""},
      {"ARRAY[]::bigint[]", "longtext", "'{}'", ""},
      {"'{}'::text[]", "longtext", "'{}'", ""},
      {"'{1,2}'::integer[]", "longtext", "'{1,2}'", ""},
      {"'{\"a b\",c}'::character varying[]", "longtext", "'{\"a b\",c}'", ""},
      {"(-5)", "integer", "-5", ""},
      {"((42)::bigint)", "bigint", "42", ""},
      {"NULL::text", "longtext", "NULL", ""},
      {"(1 + 2)", "integer", "((1 + 2))", ""},
      {"lower('ABC'::text)", "longtext", "(LOWER('ABC'))", ""},
      {"'a\\''; DROP TABLE t; --'::text", "longtext", "'a\\\\''; DROP TABLE t; --'", ""},
      {"\"a\\\"('x'::text)", "longtext", "", "the function \"a\\\""},
      {"\"a\\\"('x'); DROP DATABASE d; --", "longtext", "", "not read"},
      {"my_function()", "longtext", "", "the function my_function()"},
      {"random()", "double", "", "random()"},
      {"ARRAY[1, '-2'::integer, 3]", "longtext", "'{1,-2,3}'", ""},
      {"ARRAY['a b'::text, 'c'::text, ''::text, 'NULL'::text, 'q\"\\'::text]", "longtext",
       "'{\"a b\",c,\"\",\"NULL\",\"q\\\\\"\\\\\\\\\"}'", ""},
      {"ARRAY[ARRAY[1]]", "longtext", "", "ARRAY"},
      {"ARRAY[n]", "longtext", "", "ARRAY"},
      {"('x'::text || 'y'::text)", "longtext", "", "||"},
      {"'\\001'::bytea", "longblob", "", "hexadecimal"},
      {"'infinity'::timestamp with time zone", "datetime(6)", "", "infinity"},
  };
  for (const auto& c : cases) {
    const TranslatedDefault d = translateDefault(c.text, test::myType(c.type));
    EXPECT_EQ(d.text, c.expected) << c.text;
    // An empty expected text marks a refused row, where the reason must contain the given part. A
    // translated row must leave the reason empty.
    if (*c.expected) EXPECT_EQ(d.why, "") << c.text;
    else EXPECT_NE(d.why.find(c.because), std::string::npos) << c.text << ": " << d.why;
  }
}

// Long literals are read without recursion or backtracking; beyond the bound a default is refused.
TEST(TranslateDefault, LongLiterals) {
  // One run of 60000 digits stays under the bound of 65536 bytes, and the two runs used further
  // down make 120000 and exceed it.
  const std::string hex(60000, 'a');
  EXPECT_EQ(translateDefaultText("'\\x" + hex + "'::bytea", test::myType("longblob")), "X'" + hex + "'");
  // Used twice, this puts 60000 quotes inside the literal, which read as 30000 escaped pairs. The
  // total has to be even, or the literal would have no end.
  const std::string text(30000, '\'');
  EXPECT_EQ(translateDefaultText("'" + text + text + "'::text", test::myType("longtext")), "'" + text + text + "'");
  const TranslatedDefault tooLong = translateDefault("'\\x" + hex + hex + "'::bytea", test::myType("longblob"));
  EXPECT_EQ(tooLong.text, "");
  EXPECT_NE(tooLong.why.find("more than 65536 bytes"), std::string::npos) << tooLong.why;
  // 3000 nested pairs must come off and leave the bare number.
  EXPECT_EQ(translateDefaultText(std::string(3000, '(') + "7" + std::string(3000, ')'), test::myType("integer")), "7");
}

struct ClockCase {
  const char* text;
  const char* type;
  Clock clock;
  const char* expected;
};

// Every PostgreSQL current-time function becomes the destination's current time of the column's
// kind, with the column's fractional-second digits (MySQL 8 refuses a default of another precision);
// PostgreSQL's own precision on the function is dropped. A column held as UTC takes the UTC time.
// A column type with no current time keeps the text.
TEST(TranslateDefault, CurrentTimeFunctionsBecomeTheColumnsCurrentTime) {
  const auto L = Clock::Local;
  const auto U = Clock::Utc;
  // For now() the column decides: a date column gets CURRENT_DATE and a time(3) column
  // CURRENT_TIME(3). CURRENT_DATE stays a date even on datetime(6), because a timestamp would add
  // the time of day to the stored value.
  const ClockCase cases[] = {
      {"now()", "datetime(6)", L, "CURRENT_TIMESTAMP(6)"},
      {"now()", "datetime", L, "CURRENT_TIMESTAMP"},
      {"CURRENT_TIMESTAMP", "datetime(6)", L, "CURRENT_TIMESTAMP(6)"},
      {"current_timestamp", "datetime(3)", L, "CURRENT_TIMESTAMP(3)"},
      {"CURRENT_TIMESTAMP(3)", "datetime(3)", L, "CURRENT_TIMESTAMP(3)"},
      {"CURRENT_TIMESTAMP(0)", "datetime", L, "CURRENT_TIMESTAMP"},
      {"LOCALTIMESTAMP(2)", "datetime(2)", L, "CURRENT_TIMESTAMP(2)"},
      {"clock_timestamp()", "datetime(6)", L, "CURRENT_TIMESTAMP(6)"},
      {"statement_timestamp()", "datetime(6)", L, "CURRENT_TIMESTAMP(6)"},
      {"transaction_timestamp()", "datetime(6)", L, "CURRENT_TIMESTAMP(6)"},
      {"now()", "datetime(6)", U, "UTC_TIMESTAMP(6)"},
      {"CURRENT_TIMESTAMP(3)", "datetime(3)", U, "UTC_TIMESTAMP(3)"},
      {"clock_timestamp()", "datetime", U, "UTC_TIMESTAMP"},
      {"now()", "date", L, "CURRENT_DATE"},
      {"CURRENT_DATE", "date", L, "CURRENT_DATE"},
      {"CURRENT_DATE", "datetime(6)", L, "CURRENT_DATE"},
      {"CURRENT_DATE", "datetime(6)", U, "UTC_DATE"},
      {"now()", "time(3)", L, "CURRENT_TIME(3)"},
      {"LOCALTIME(3)", "time(3)", L, "CURRENT_TIME(3)"},
      {"CURRENT_TIME", "time", L, "CURRENT_TIME"},
      {"CURRENT_TIME", "varchar(255)", L, "CURRENT_TIME"},
      {"CURRENT_TIMESTAMP", "varchar(20)", L, "CURRENT_TIMESTAMP"},
      {"CURRENT_TIMESTAMP", "decimal(10,2)", L, "CURRENT_TIMESTAMP"},
  };
  for (const ClockCase& c : cases)
    EXPECT_EQ(translateDefaultText(c.text, test::myType(c.type), c.clock), c.expected)
        << "default [" << c.text << "] type [" << c.type << "] utc " << (c.clock == Clock::Utc);
}

// A timestamp with time zone arrives with the source session's offset; the destination column
// holds UTC wall-clock time.
TEST(TranslateDefault, ZonedTimestampLiteralsBecomeUtc) {
  // 01:30 at +02 is two hours less in UTC, 23:30 on the last day of 1999. 22:00 at -05:30 is five
  // and a half hours more, 03:30 on 29 February, as 2000 is a leap year. The last row looks zoned
  // but is cast to text, so it is not shifted.
  expectTranslations({
      {"'2000-01-01 00:00:00+00'::timestamp with time zone", "datetime(6)", "'2000-01-01 00:00:00'"},
      {"'2000-01-01 01:30:00+02'::timestamp with time zone", "datetime(6)", "'1999-12-31 23:30:00'"},
      {"'2000-02-28 22:00:00.125-05:30'::timestamp with time zone", "datetime(3)", "'2000-02-29 03:30:00.125'"},
      {"'2000-01-01 00:00:00'::timestamp without time zone", "datetime", "'2000-01-01 00:00:00'"},
      {"'2000-01-01 00:00:00+00'::text", "longtext", "'2000-01-01 00:00:00+00'"},
  });
}

TEST(TranslateDefault, HexByteaBecomesAHexLiteral) {
  // The cast decides and not the look of the text: as bytea the digits become a hex literal, even
  // with no digits at all, while as text the same characters stay a string with the backslash
  // doubled.
  expectTranslations({
      {"'\\x0102ff'::bytea", "longblob", "X'0102ff'"},
      {"'\\x'::bytea", "longblob", "X''"},
      {"'\\x0102'::text", "longtext", "'\\\\x0102'"},
  });
}

// On a tinyint(1) column the default is a truth value: the words true and false count as such, any
// other text by the number it begins with.
TEST(TranslateDefault, TinyintReadsTheLeadingNumber) {
  // Blanks are skipped even inside a number, so "0 0 7" reads as 007 and gives 1. Reading stops at
  // the first character that does not fit: "0.0.1" stops at its second point with 0.0 and gives 0.
  // The quoted '1' begins with a quote and so gives 0, although a quoted true counts. &H starts
  // hexadecimal and &O octal digits, and 8 is not an octal digit. The last row shows that the
  // words are left alone on other types.
  expectTranslations({
      {"TRUE", "tinyint(1)", "1"},
      {"'true'::boolean", "tinyint(1)", "1"},
      {"'False'", "tinyint(1)", "0"},
      {"'1'", "tinyint(1)", "0"},
      {"truely", "tinyint(1)", "0"},
      {"0", "tinyint(1)", "0"},
      {"-0.0", "tinyint(1)", "0"},
      {"0.5", "tinyint(1)", "1"},
      {".5", "tinyint(1)", "1"},
      {"+2", "tinyint(1)", "1"},
      {" 1", "tinyint(1)", "1"},
      {"- 1", "tinyint(1)", "1"},
      {"0 0 7", "tinyint(1)", "1"},
      {"0\t\n1", "tinyint(1)", "1"},
      {"0.0.1", "tinyint(1)", "0"},
      {"00x1", "tinyint(1)", "0"},
      {"--1", "tinyint(1)", "0"},
      {"&H10", "tinyint(1)", "1"},
      {"&h0", "tinyint(1)", "0"},
      {"&HFF", "tinyint(1)", "1"},
      {"&O7", "tinyint(1)", "1"},
      {"&O8", "tinyint(1)", "0"},
      {"&X1", "tinyint(1)", "0"},
      {"abc", "tinyint(1)", "0"},
      {"", "tinyint(1)", "0"},
      {"true", "integer", "true"},
  });
}

// The flag and the text are set apart from each other, so that a test can build a column where
// they disagree.
SourceColumn columnOf(const char* name, bool hasDefault, std::optional<std::string> text) {
  SourceColumn column;
  column.field.name = name;
  column.hasDefault = hasDefault;
  column.defaultText = std::move(text);
  return column;
}

SourceTable tableOf(std::vector<SourceColumn> columns) {
  SourceTable table;
  table.schema = "public";
  table.name = "t";
  table.columns = std::move(columns);
  return table;
}

TEST(TranslateColumnDefault, LooksUpTheColumnInTheTable) {
  // Name and name differ only in case, so the lookup has to be exact. The column off carries a
  // text with the flag unset, and the flag must win.
  const SourceTable table = tableOf({
      columnOf("id", false, std::nullopt),
      columnOf("Name", true, "'abc'::character varying"),
      columnOf("name", true, "'def'::character varying"),
      columnOf("off", false, "'x'::text"),
      columnOf("flag", true, "true"),
  });
  struct Case {
    const char* column;
    const char* type;
    const char* expected;
  };
  // On tinyint(1) an empty text would translate to 0, so the empty result for id proves that the
  // flag is checked before the text is translated.
  const Case cases[] = {
      {"id", "tinyint(1)", ""},  // no default: the type text plays no part
      {"Name", "varchar(20)", "'abc'"},
      {"name", "varchar(20)", "'def'"},
      {"off", "longtext", ""},
      {"flag", "tinyint(1)", "1"},
  };
  for (const auto& c : cases) EXPECT_EQ(TranslateColumnDefault(table, c.column, test::myType(c.type)), c.expected) << c.column;
}

TEST(TranslateColumnDefault, FailsWithoutARowOrWithANullText) {
  const SourceTable table = tableOf({columnOf("a", true, std::nullopt)});
  struct Case {
    const char* column;
    long number;
  };
  // Column a is found, but its flag promises a text that is null. A differs from it in case only
  // and counts as missing.
  const Case cases[] = {{"a", err::kInvalidUseOfNull}, {"A", err::kNoCurrentRow}, {"missing", err::kNoCurrentRow}};
  for (const auto& c : cases) {
    try {
      TranslateColumnDefault(table, c.column, MyType::of(MyBase::Text));
      ADD_FAILURE() << "no error for " << c.column;
    } catch (const DbError& e) {
      EXPECT_EQ(e.number(), c.number) << c.column;
    }
  }
}

}  // namespace
}  // namespace qb
