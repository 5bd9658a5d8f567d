#include <gtest/gtest.h>

#include "convert/expression.h"

namespace qb {
namespace {

using S = ValueSort;

// The columns the cases name, each of a sort; "id" is the table's counter.
ExpressionScope scope() {
  ExpressionScope s;
  s.columns = {{"a", "a", S::Integer},   {"b", "b", S::Decimal},   {"n", "n", S::Text},  {"Mixed Case", "mixed_case", S::Text},
               {"f", "f", S::Boolean},   {"dt", "dt", S::Date},    {"r", "r", S::Float}, {"m", "m", S::Enum},
               {"ts", "ts", S::DateTime}, {"j", "j", S::Other},    {"id", "id", S::Integer, true}};
  s.enumTypes = {"mood", "probe.mood"};
  return s;
}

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
    // What stays behind, and why.
    {"(lower(n) || 'x'::text)", "", "||"},
    {"(ts > '2020-01-01 00:00:00+00'::timestamp with time zone)", "", "timestamp with time zone"},
    {"(n ~* 'abc'::text)", "", "~*"},
    {"(id > 0)", "", "auto-increment"},
    {"(nope > 0)", "", "nope"},
    {"(substr(n, 1, 2) = 'ab'::text)", "", "substr"},
    {"(dt + 1)", "", "not a number"},
    {"(j = '{}'::jsonb)", "", "jsonb"},
    {"(a = ANY (ARRAY[b, a]))", "(`a` IN (`b`, `a`))", ""},
    {"(a > ANY (ARRAY[1, 2]))", "", "ANY"},
    {"(n = E'a\\\\b'::text)", "", "prefix"},
    {"CASE WHEN f THEN 1 ELSE 0 END", "", "case"},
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
    if (*c.mysql) {
      EXPECT_TRUE(t.ok()) << t.why;
      EXPECT_EQ(t.mysql, c.mysql);
    } else {
      EXPECT_FALSE(t.ok()) << t.mysql;
      EXPECT_NE(t.why.find(c.because), std::string::npos) << t.why;
    }
  }
}

// A domain's check names its value VALUE: each column of the domain checks its own.
TEST(Expression, ADomainCheckNamesTheColumnItIsCheckedOn) {
  ExpressionScope s = scope();
  s.value = 1;
  const TranslatedExpression t = translateExpression("((VALUE > (0)::numeric) AND (VALUE < (100)::numeric))", s);
  EXPECT_EQ(t.mysql, "((`b` > 0) AND (`b` < 100))") << t.why;
  EXPECT_EQ(t.columns, std::vector<size_t>{1});
  s.value.reset();
  EXPECT_FALSE(translateExpression("(VALUE > 0)", s).ok());
}

}  // namespace
}  // namespace qb
