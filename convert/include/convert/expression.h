#pragma once

#include <optional>
#include <string>
#include <vector>

#include "types/my_type.h"

namespace qb {

// What a value of an expression is, as far as the translation must know: MySQL's operators and
// functions treat some of these differently from PostgreSQL's (integer division, dates plus numbers).
// Json: a json or jsonb value held as its text, which only jsonb_typeof may read.
enum class ValueSort { Integer, Decimal, Float, Text, Enum, Boolean, Date, Time, DateTime, Bytes, Json, Other, Null };

// A column an expression may name.
struct ExpressionColumn {
  std::string source;  // as PostgreSQL spells it
  std::string target;  // the destination's name
  ValueSort sort = ValueSort::Other;
  bool counter = false;  // MySQL's auto-increment column, which no check, generated column or index expression may name
};

// What the names in an expression stand for.
struct ExpressionScope {
  std::vector<ExpressionColumn> columns;
  // A domain's check names its value VALUE: the column of that domain it is checked on.
  std::optional<size_t> value;
  // Names of enum types (as format_type prints them): a literal cast to one is the label itself.
  std::vector<std::string> enumTypes;
};

// A PostgreSQL expression as MySQL writes it, or why it has no such form.
struct TranslatedExpression {
  std::string mysql;  // empty when it does not translate
  std::string why;    // empty when it does
  ValueSort sort = ValueSort::Other;
  std::vector<size_t> columns;  // the scope's columns it names, in order of appearance
  bool ok() const { return why.empty(); }
};

// Translates an expression as pg_get_expr, pg_get_constraintdef (without its CHECK) or
// pg_get_indexdef print it. What translates: comparisons, AND/OR/NOT, IN and = ANY / <> ALL over
// an array, BETWEEN, LIKE (~~), pattern matches (~, ~*) with plain patterns, IS [NOT] NULL/TRUE/FALSE,
// CASE, coalesce, + - * / %, length/char_length/octet_length, lower/upper, abs, trim, EXTRACT of whole
// fields, num_nulls/num_nonnulls, jsonb_typeof compared with kinds, and casts to the types the mapping
// knows; anything else, an expression nested more than 100 deep or longer than 64 KiB, is refused with
// the reason.
TranslatedExpression translateExpression(const std::string& pgText, const ExpressionScope& scope);

// A text as a MySQL string literal, quotes doubled, backslashes doubled (the session reads them as
// escapes) and NUL written \0.
std::string mysqlString(const std::string& value);

// The sort of a column's values from its PostgreSQL type category and its MySQL type.
ValueSort sortOf(char pgCategory, const MyType& type, bool enumType);

}  // namespace qb
