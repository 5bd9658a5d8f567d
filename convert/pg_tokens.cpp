/*
 * Cuts the text of an expression into a flat list of tokens that ends with a Tok::End. pgTokens
 * walks the text once with one index: the character there picks a branch, and the branch takes
 * what belongs to it and leaves the index just past that. Quoted text goes through quotedText, and
 * numbers are checked by isPlainNumber. Text that fits no branch, or exceeds a limit, throws a
 * TokenError, so a caller gets the whole list or none.
 */
#include "convert/pg_tokens.h"

#include <cctype>
#include <string_view>

namespace qb {

namespace {

bool isOpChar(char c) { return std::string_view("+-*/<>=~!@#%^&|`?").find(c) != std::string_view::npos; }
bool digit(char c) { return c >= '0' && c <= '9'; }

// The text between the quote at s[i] and its closing twin, a doubled quote standing for one; i ends
// past the closing quote.
std::string quotedText(const std::string& s, size_t& i, const char* unterminated) {
  const char quote = s[i];
  std::string value;
  for (++i;; ++i) {
    if (i >= s.size()) throw TokenError{unterminated};
    if (s[i] == quote) {
      // In 'it''s' the pair adds one quote to the value and the index steps over its second half;
      // a lone quote ends the text.
      if (i + 1 < s.size() && s[i + 1] == quote) {
        value += quote;
        ++i;
        continue;
      }
      ++i;
      return value;
    }
    value += s[i];
  }
}

}  // namespace

bool isPlainNumber(const std::string& s) {
  size_t i = 0, digits = 0;
  while (i < s.size() && digit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && digit(s[i])) ++i, ++digits;
  }
  // Digits on either side of the point count, so 1. and .5 pass while a lone point fails.
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const size_t start = i;
    while (i < s.size() && digit(s[i])) ++i;
    if (i == start) return false;
  }
  return i == s.size();
}

std::vector<Token> pgTokens(const std::string& s) {
  if (s.size() > kMaxExpressionBytes)
    throw TokenError{"an expression of more than " + std::to_string(kMaxExpressionBytes) + " bytes"};
  std::vector<Token> out;
  size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (c == '\'') {
      out.push_back({Tok::String, quotedText(s, i, "an unterminated string")});
    } else if (c == '"') {
      out.push_back({Tok::QuotedName, quotedText(s, i, "an unterminated name")});
    } else if (digit(c) || (c == '.' && i + 1 < s.size() && digit(s[i + 1]))) {
      size_t j = i;
      // Letters are taken too, so 12ab is refused whole instead of splitting into a number and a
      // name. A sign belongs only after an e: 1e-5 is one token, 1-5 is three. The first character
      // is a digit or a point, so s[j - 1] stays inside the number.
      while (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '.' ||
                              ((s[j] == '+' || s[j] == '-') && (s[j - 1] == 'e' || s[j - 1] == 'E'))))
        ++j;
      std::string number = s.substr(i, j - i);
      if (number.size() > kMaxNumberChars)
        throw TokenError{"a number of more than " + std::to_string(kMaxNumberChars) + " characters"};
      if (!isPlainNumber(number)) throw TokenError{"the number " + number};
      out.push_back({Tok::Number, std::move(number)});
      i = j;
    } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_' || static_cast<unsigned char>(c) >= 0x80) {
      size_t j = i;
      while (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '_' || s[j] == '$' ||
                              static_cast<unsigned char>(s[j]) >= 0x80))
        ++j;
      // E'...' strings hold backslash escapes; none of the printers this reads writes them for ordinary text.
      if (j < s.size() && s[j] == '\'') throw TokenError{"a string with a prefix (" + s.substr(i, j - i) + "'...')"};
      out.push_back({Tok::Name, s.substr(i, j - i)});
      i = j;
    } else if (c == '.') {
      out.push_back({Tok::Op, "."});
      ++i;
    } else if (c == ':' && i + 1 < s.size() && s[i + 1] == ':') {
      out.push_back({Tok::Cast, "::"});
      i += 2;
    } else if (c == '(' || c == ')' || c == ',' || c == '[' || c == ']') {
      const Tok kinds[] = {Tok::Open, Tok::Close, Tok::Comma, Tok::OpenBracket, Tok::CloseBracket};
      // The character's place in this string picks the kind, so the string and the array must keep
      // the same order.
      out.push_back({kinds[std::string_view("(),[]").find(c)], std::string(1, c)});
      ++i;
    } else if (isOpChar(c)) {
      size_t j = i;
      while (j < s.size() && isOpChar(s[j])) ++j;
      out.push_back({Tok::Op, s.substr(i, j - i)});
      i = j;
    } else {
      throw TokenError{std::string("the character '") + c + "'"};
    }
  }
  // Empty or blank input yields just this token.
  out.push_back({Tok::End, ""});
  return out;
}

}  // namespace qb
