#pragma once

#include <string>
#include <vector>

namespace qb {

// The pieces of an expression as PostgreSQL's catalogue functions print it (pg_get_expr,
// pg_get_constraintdef, pg_get_indexdef). Whatever becomes destination SQL is rebuilt from these and
// written through our own quoting, never passed on as source text.
enum class Tok { Name, QuotedName, String, Number, Op, Open, Close, Comma, OpenBracket, CloseBracket, Cast, End };

struct Token {
  Tok kind;
  std::string text;  // a string literal's value, a quoted name unquoted, others as written
};

// The longest expression text and the longest number the translation reads: beyond them the object
// is listed as not converted. No value MySQL holds needs a longer number; the text bound keeps the
// work (and the statement) small for a hostile catalogue.
inline constexpr size_t kMaxExpressionBytes = 65536;
inline constexpr size_t kMaxNumberChars = 100;

// Raised by pgTokens; its text says what could not be read.
struct TokenError {
  std::string why;
};

// The tokens of the text, ending in one End token. Throws TokenError for a text over the bound, an
// unterminated literal or name, a prefixed string (E'...', whose backslashes are escapes), a number
// over the bound or a character no expression holds.
std::vector<Token> pgTokens(const std::string& text);

// Whether the text is a number as SQL writes one: digits with at most one point, an optional
// exponent; no sign. Linear, for text of any length.
bool isPlainNumber(const std::string& text);

}  // namespace qb
