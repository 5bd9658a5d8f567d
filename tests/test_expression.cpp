/*
 * Checks the translation of PostgreSQL expressions into MySQL's: a text must either come out in
 * one exact form or be refused with a reason that holds a given phrase. A scope of typed columns
 * goes with each text, and a column's sort can decide the outcome as much as the operator does. No
 * server is asked. Further tests push nesting and length past the bounds and tie a domain's VALUE
 * to a column.
 */
#include <gtest/gtest.h>

#include "convert/expression.h"

namespace qb {
namespace {

using S = ValueSort;

// The columns the cases name, each of a sort; "id" is the table's counter.
ExpressionScope scope() {
  ExpressionScope s;
  // An entry holds the source name, the destination name and the sort; "Mixed Case" shows that the
  // destination name is the one written. The order counts too: the domain test refers to `b` by
  // its position, 1.
  s.columns = {{"a", "a", S::Integer},   {"b", "b", S::Decimal},   {"n", "n", S::Text},  {"Mixed Case", "mixed_case", S::Text},
               {"f", "f", S::Boolean},   {"dt", "dt", S::Date},    {"r", "r", S::Float}, {"m", "m", S::Enum},
               {"ts", "ts", S::DateTime}, {"j", "j", S::Other},    {"id", "id", S::Integer, true},
               {"js", "js", S::Json}};
  // Listed with and without the schema, since casts are printed either way: both 'sad'::mood and
  // 'ok'::probe.mood lose their cast and stay plain text literals.
  s.enumTypes = {"mood", "probe.mood"};
  return s;
}

// One expression and its expected fate. The sort of the column shows in pairs of cases: `a` is an
// integer, so a / 2 becomes DIV, while `b` is a decimal and keeps the slash. In the same way (a >
// 1) IS TRUE translates, but a IS TRUE is refused because an integer has no truth value here.
struct Case {
  const char* pg;        // as PostgreSQL prints it
  const char* mysql;     // "" when it must not translate
  const char* because;   // a part of the reason, when it must not translate
};

// The texts are what PostgreSQL 15 prints for the checks, generation expressions and index
// expressions they came from.
const Case kCases[] = {
    {"((a >= 1) AND (a <= 10))", "((`a` >= 1) AND (`a` <= 10))", ""},
    {"(b > (0)::numeric)", "(`b` > 0)", ""},
    {"((n)::text = ANY ((ARRAY['x'::character varying, 'y'::character varying])::text[]))", "(`n` IN ('x', 'y'))", ""},
    {"(a <> ALL (ARRAY[1, 2]))", "(`a` NOT IN (1, 2))", ""},
    {"((length(n) > 2) AND (n ~~ 'a%'::text) AND (n !~~ '%z'::text))",
     "(((CHAR_LENGTH(`n`) > 2) AND (`n` LIKE 'a%')) AND (`n` NOT LIKE '%z'))", ""},
    {"(f IS NOT NULL)", "(`f` IS NOT NULL)", ""},
    {"((a <> '-1'::integer) AND ((a % 2) = 0) AND (abs(a) < 100))",
     "(((`a` <> (-1)) AND ((`a` % 2) = 0)) AND (ABS(`a`) < 100))", ""},
    // PostgreSQL divides integers to an integer.
    {"((a / 2) > 1)", "((`a` DIV 2) > 1)", ""},
    {"((b / (2)::numeric) > 1.5)", "((`b` / 2) > 1.5)", ""},
    {"(dt > '2000-01-01'::date)", "(`dt` > CAST('2000-01-01' AS DATE))", ""},
    {"(r > (1.5)::double precision)", "(`r` > 1.5)", ""},
    {"((a * 2) + 1)", "((`a` * 2) + 1)", ""},
    {"lower(n)", "LOWER(`n`)", ""},
    {"(upper((\"Mixed Case\")::text) <> 'X'::text)", "(UPPER(`mixed_case`) <> 'X')", ""},
    {"(m <> 'sad'::mood)", "(`m` <> 'sad')", ""},
    {"(m = ANY (ARRAY['ok'::probe.mood, 'happy'::probe.mood]))", "(`m` IN ('ok', 'happy'))", ""},
    {"(NOT f)", "(NOT `f`)", ""},
    {"(f = true)", "(`f` = TRUE)", ""},
    {"((n)::text <> 'it''s \\'::text)", "(`n` <> 'it''s \\\\')", ""},
    {"(a BETWEEN 1 AND 5)", "(`a` BETWEEN 1 AND 5)", ""},
    {"(b BETWEEN (1)::numeric AND (2.5)::double precision)", "(`b` BETWEEN 1 AND 2.5)", ""},
    {"(a NOT IN (1, 2))", "(`a` NOT IN (1, 2))", ""},
    {"((a)::numeric > b)", "(CAST(`a` AS DECIMAL(65,30)) > `b`)", ""},
    // jsonb_typeof's kinds in JSON_TYPE's names; a number is any of MySQL's kinds of number.
    {"(jsonb_typeof(js) = 'object'::text)", "(JSON_TYPE(`js`) IN ('OBJECT'))", ""},
    {"(jsonb_typeof(js) <> 'number'::text)", "(JSON_TYPE(`js`) NOT IN ('INTEGER', 'DOUBLE', 'DECIMAL'))", ""},
    {"(jsonb_typeof(js) = ANY (ARRAY['array'::text, 'null'::text]))", "(JSON_TYPE(`js`) IN ('ARRAY', 'NULL'))", ""},
    {"(octet_length(n) < 10)", "(LENGTH(`n`) < 10)", ""},
    {"(num_nonnulls(a, n) = 1)", "(((`a` IS NOT NULL) + (`n` IS NOT NULL)) = 1)", ""},
    {"(num_nulls(a, n) = 0)", "(((`a` IS NULL) + (`n` IS NULL)) = 0)", ""},
    {"((a > 1) IS TRUE)", "((`a` > 1) IS TRUE)", ""},
    {"(f IS NOT FALSE)", "(`f` IS NOT FALSE)", ""},
    {"(COALESCE(a, 0) > 0)", "(COALESCE(`a`, 0) > 0)", ""},
    {"\nCASE\n    WHEN (a > 1) THEN true\n    ELSE false\nEND", "(CASE WHEN (`a` > 1) THEN TRUE ELSE FALSE END)", ""},
    {"(\nCASE a\n    WHEN 1 THEN 'x'::text\n    ELSE n\nEND = 'x'::text)", "((CASE `a` WHEN 1 THEN 'x' ELSE `n` END) = 'x')", ""},
    {"CASE WHEN f THEN 1 ELSE 0 END", "(CASE WHEN `f` THEN 1 ELSE 0 END)", ""},
    {"(TRIM(BOTH FROM n) <> ''::text)", "(TRIM(BOTH FROM `n`) <> '')", ""},
    {"(TRIM(LEADING 'x'::text FROM n) <> ''::text)", "(TRIM(LEADING 'x' FROM `n`) <> '')", ""},
    {"(btrim(n) <> ''::text)", "(TRIM(`n`) <> '')", ""},
    {"(EXTRACT(year FROM dt) > (2000)::numeric)", "(EXTRACT(YEAR FROM `dt`) > 2000)", ""},
    {"(EXTRACT(hour FROM ts) < (20)::numeric)", "(EXTRACT(HOUR FROM `ts`) < 20)", ""},
    // ~ is case-sensitive, ~* not; the pattern's leading option says which to REGEXP.
    {"(n ~ '^[A-Z]{3}$'::text)", "(`n` REGEXP '(?-i)^[A-Z]{3}$')", ""},
    {"(n ~* 'abc'::text)", "(`n` REGEXP '(?i)abc')", ""},
    {"(n !~ '^\\d+$'::text)", "(NOT (`n` REGEXP '(?-i)^\\\\d+$'))", ""},
    {"((m)::text ~ '^(ok|sad)$'::text)", "(`m` REGEXP '(?-i)^(ok|sad)$')", ""},
    // What stays behind, and why.
    {"(lower(n) || 'x'::text)", "", "||"},
    {"(ts > '2020-01-01 00:00:00+00'::timestamp with time zone)", "", "timestamp with time zone"},
    {"(id > 0)", "", "auto-increment"},
    {"(nope > 0)", "", "nope"},
    {"(substr(n, 1, 2) = 'ab'::text)", "", "substr"},
    {"(dt + 1)", "", "not a number"},
    {"(j = '{}'::jsonb)", "", "jsonb"},
    {"(a = ANY (ARRAY[b, a]))", "(`a` IN (`b`, `a`))", ""},
    {"(a > ANY (ARRAY[1, 2]))", "", "ANY"},
    {"(n = E'a\\\\b'::text)", "", "prefix"},
    {"(jsonb_typeof(js) = 'thing'::text)", "", "never answers"},
    {"(upper(jsonb_typeof(js)) = 'OBJECT'::text)", "", "upper"},
    {"(jsonb_typeof(js) = n)", "", "kind's name"},
    {"(j = js)", "", "compares otherwise"},
    {"(a IS TRUE)", "", "no truth value"},
    {"(COALESCE(a, n) > 0)", "", "different kinds"},
    {"CASE WHEN f THEN 1 ELSE 'x'::text END", "", "different kinds"},
    {"CASE WHEN a THEN 1 END", "", "no truth value"},
    {"(TRIM(BOTH 'xy'::text FROM n) <> ''::text)", "", "other characters than one"},
    {"(EXTRACT(epoch FROM ts) > (0)::numeric)", "", "EXTRACT of epoch"},
    {"(EXTRACT(year FROM n) > (0)::numeric)", "", "no date"},
    {"(NORMALIZE(n) = n)", "", "the construct NORMALIZE"},
    {"(n IS NORMALIZED)", "", "IS NORMALIZED"},
    {"(OVERLAY(n PLACING 'x'::text FROM 1) = n)", "", "the construct OVERLAY"},
    {"(n ~ '\\mword'::text)", "", "escape \\m"},
    {"(n ~ '(?i)x'::text)", "", "options"},
    {"(n ~ n)", "", "no literal"},
    {"(a ~ '1'::text)", "", "not text"},
    // Orderings of text and enums differ between the servers; equality does not.
    {"(n > 'b'::text)", "", "ordering (>)"},
    {"(m >= 'ok'::mood)", "", "ordering (>=)"},
    {"(n BETWEEN 'a'::text AND 'c'::text)", "", "ordering (BETWEEN)"},
};

TEST(Expression, TranslatesWhatMySqlHoldsAlikeAndSaysWhyNotOtherwise) {
  const ExpressionScope s = scope();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.pg);
    const TranslatedExpression t = translateExpression(c.pg, s);
    // An empty expected text selects the refusing branch, so a case cannot ask for an empty
    // translation.
    if (*c.mysql) {
      EXPECT_TRUE(t.ok()) << t.why;
      // The whole text is compared, parentheses included. A chain of ANDs is grouped from the
      // left, so x AND y AND z becomes ((x AND y) AND z). A backslash in a literal is doubled,
      // because MySQL reads it as an escape: the pattern ^\d+$ is written as ^\\d+$ behind its
      // (?-i).
      EXPECT_EQ(t.mysql, c.mysql);
    } else {
      EXPECT_FALSE(t.ok()) << t.mysql;
      // A phrase is enough here, so the wording around it may change. It still has to be the right
      // reason: `id` is an integer like `a`, yet it must be refused as the auto-increment column
      // and not for its comparison.
      EXPECT_NE(t.why.find(c.because), std::string::npos) << t.why;
    }
  }
}

std::string repeated(const std::string& piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// A catalogue may hold expressions nested thousands deep or literals of any length: the translation
// refuses beyond its bounds and reads long literals without recursion.
TEST(Expression, BoundsDepthAndLength) {
  const ExpressionScope s = scope();
  const struct {
    const char* what;
    // A string of its own, unlike the table above, because these texts are put together at run
    // time.
    std::string pg;
    const char* mysqlStart;  // "" when refused
    const char* because;
  } cases[] = {
      {"parentheses 3,000 deep", repeated("(", 3000) + "a > 1" + repeated(")", 3000), "", "nested more than 100"},
      {"NOT 3,000 times", repeated("NOT ", 3000) + "f", "", "nested more than 100"},
      {"minus 3,000 times", "(" + repeated("- ", 3000) + "a) > 0", "", "nested more than 100"},
      {"CASE 3,000 deep", repeated("CASE WHEN f THEN ", 3000) + "1" + repeated(" END", 3000), "", "nested more than 100"},
      {"arguments 3,000 deep", repeated("abs(", 3000) + "a" + repeated(")", 3000) + " > 0", "", "nested more than 100"},
      {"parentheses 90 deep", repeated("(", 90) + "a > 1" + repeated(")", 90), "(`a` > 1)", ""},
      {"a 40,000-digit number", "(a > " + repeated("9", 40000) + ")", "", "number of more than 100"},
      {"a 40,000-digit number as text", "(b > '" + repeated("9", 40000) + "'::numeric)", "", "number of more than 100"},
      {"a 30,000-character literal", "((n)::text <> '" + repeated("x''\\", 10000) + "'::text)", "(`n` <> 'x''\\\\x", ""},
      {"a 70,000-character literal", "((n)::text <> '" + repeated("x", 70000) + "'::text)", "", "more than 65536 bytes"},
      {"a 30,000-character pattern", "(n ~ '" + repeated("(a|b)*", 5000) + "'::text)", "(`n` REGEXP '(?-i)(a|b)*", ""},
      {"30,000 ANDs", "(" + repeated("(a > 1) AND ", 3000) + "f)", "((((", ""},
  };
  // Redundant parentheses vanish: 90 pairs come out as the single pair of (`a` > 1), within the
  // bound of 100. A row of ANDs is length and not depth, so it passes although its translation
  // nests to the left and opens with ((((. A long number is refused also when it is quoted and
  // cast to numeric.
  for (const auto& c : cases) {
    const TranslatedExpression t = translateExpression(c.pg, s);
    if (*c.mysqlStart) {
      EXPECT_TRUE(t.ok()) << c.what << ": " << t.why;
      // The message shows the first 80 characters, as a failure would otherwise print tens of
      // thousands.
      EXPECT_TRUE(t.mysql.starts_with(c.mysqlStart)) << c.what << ": " << t.mysql.substr(0, 80);
    } else {
      EXPECT_FALSE(t.ok()) << c.what;
      EXPECT_NE(t.why.find(c.because), std::string::npos) << c.what << ": " << t.why;
    }
  }
}

// A domain's check names its value VALUE: each column of the domain checks its own.
TEST(Expression, ADomainCheckNamesTheColumnItIsCheckedOn) {
  ExpressionScope s = scope();
  // A position in s.columns, here `b`. VALUE takes that column's sort as well as its name, so it
  // is compared as a decimal and the casts to numeric drop out.
  s.value = 1;
  const TranslatedExpression t = translateExpression("((VALUE > (0)::numeric) AND (VALUE < (100)::numeric))", s);
  EXPECT_EQ(t.mysql, "((`b` > 0) AND (`b` < 100))") << t.why;
  // The column is listed once although VALUE occurs twice.
  EXPECT_EQ(t.columns, std::vector<size_t>{1});
  // Without a column to stand for, VALUE must be refused and not passed on as a name.
  s.value.reset();
  EXPECT_FALSE(translateExpression("(VALUE > 0)", s).ok());
}

}  // namespace
}  // namespace qb
