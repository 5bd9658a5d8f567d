/*
 * Pins the text in which a translated default is written for a column, given the dialect's rules
 * and the column's type. MySQL 8 wants parentheses around expressions and around literals on text
 * and blob columns, while MariaDB's text stays as it came.
 */
#include <gtest/gtest.h>

#include "convert/dialect_rules.h"
#include "support/my_types.h"

namespace qb {
namespace {

struct DefaultCase {
  const char* defaultText;
  const char* typeText;
  const char* mysql8;  // MariaDB writes every default as translated
};

TEST(DialectRules, DefaultsUnderMySql8) {
  const DefaultCase cases[] = {
      {"'n/a'", "varchar(50)", "'n/a'"},
      {"'n/a'", "longtext", "('n/a')"},
      {"'it''s'", "text", "('it''s')"},
      {"X'0102'", "longblob", "(X'0102')"},
      {"X'0102'", "varbinary(10)", "X'0102'"},
      {"0", "integer", "0"},
      {"-1.5", "decimal(10,2)", "-1.5"},
      {"1", "tinyint", "1"},
      {"'-1'", "integer", "'-1'"},
      {"CURRENT_TIMESTAMP", "datetime", "CURRENT_TIMESTAMP"},
      {"CURRENT_TIMESTAMP(6)", "datetime(6)", "CURRENT_TIMESTAMP(6)"},
      {"CURRENT_TIMESTAMP", "time", "(CURRENT_TIMESTAMP)"},
      {"CURRENT_TIMESTAMP", "longtext", "(CURRENT_TIMESTAMP)"},
      {"CURRENT_DATE", "date", "(CURRENT_DATE)"},
      {"curdate", "date", "(curdate)"},
      {"'2000-01-01'", "date", "'2000-01-01'"},
      {"1 + 2", "integer", "(1 + 2)"},
      {"(UUID())", "longtext", "(UUID())"},
      {"'a\\\\'", "varchar(5)", "'a\\\\'"},
  };
  for (const DefaultCase& c : cases) {
    SCOPED_TRACE(std::string(c.defaultText) + " on " + c.typeText);
    // The type matters as much as the text: CURRENT_TIMESTAMP stays bare on datetime but is
    // wrapped on time, and (UUID()) gets no second pair.
    EXPECT_EQ(writtenDefault(rulesFor(Dialect::MySql8), c.defaultText, test::myType(c.typeText)), c.mysql8);
    EXPECT_EQ(writtenDefault(rulesFor(Dialect::MariaDb), c.defaultText, test::myType(c.typeText)), c.defaultText);
  }
}

// Long literals are read in one pass, without a backtracking pattern.
TEST(DialectRules, LongLiteralsUnderMySql8) {
  // The backslashes are even in number and pair up, so the last quote still closes the literal; an
  // odd one would escape it.
  const std::string literal = "'" + std::string(30000, 'x') + "''" + std::string(30000, '\\') + "'";
  EXPECT_EQ(writtenDefault(rulesFor(Dialect::MySql8), literal, test::myType("varchar(100)")), literal);
  EXPECT_EQ(writtenDefault(rulesFor(Dialect::MySql8), literal, test::myType("longtext")), "(" + literal + ")");
  // Must be recognised as a number whatever its length, or it would be wrapped like an expression.
  const std::string number = std::string(30000, '9');
  EXPECT_EQ(writtenDefault(rulesFor(Dialect::MySql8), number, test::myType("decimal(65,0)")), number);
}

}  // namespace
}  // namespace qb
