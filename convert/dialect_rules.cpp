#include "convert/dialect_rules.h"

#include <cctype>
#include <string_view>

#include "db/ascii.h"

namespace qb {

namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

// Digits from s[i] on; whether there was one.
bool digits(std::string_view s, size_t& i) {
  const size_t start = i;
  while (i < s.size() && digit(s[i])) ++i;
  return i > start;
}

// A string literal as mysqlString writes it: quotes doubled, backslashes escaping the next character.
bool isStringLiteral(std::string_view s) {
  if (s.size() < 2 || s.front() != '\'') return false;
  for (size_t i = 1; i < s.size(); ++i) {
    if (s[i] == '\\') ++i;
    else if (s[i] == '\'' && i + 1 < s.size() && s[i + 1] == '\'') ++i;
    else if (s[i] == '\'') return i + 1 == s.size();
  }
  return false;
}

bool isHexLiteral(std::string_view s) {
  if (s.size() < 3 || (s[0] != 'x' && s[0] != 'X') || s[1] != '\'' || s.back() != '\'') return false;
  for (char c : s.substr(2, s.size() - 3))
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

bool isNumber(std::string_view s) {
  size_t i = s.starts_with('+') || s.starts_with('-') ? 1 : 0;
  if (!digits(s, i)) return false;
  if (i < s.size() && s[i] == '.') {
    ++i;
    digits(s, i);
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digits(s, i)) return false;
  }
  return i == s.size();
}

// A constant the server takes as it stands: a string, a hexadecimal string, a number, NULL.
bool isLiteral(const std::string& text) {
  return isStringLiteral(text) || isHexLiteral(text) || isNumber(text) || asciiUpper(text) == "NULL";
}

bool isCurrentTimestampOnDatetime(const std::string& text, const MyType& type) {
  if (type.base != MyBase::DateTime) return false;
  const std::string upper = asciiUpper(text);
  for (std::string_view name : {"CURRENT_TIMESTAMP", "LOCALTIMESTAMP", "NOW"}) {
    if (!std::string_view(upper).starts_with(name)) continue;
    const std::string_view rest = std::string_view(upper).substr(name.size());
    if (rest.empty()) return true;
    size_t i = 1;
    if (rest.front() != '(') return false;
    digits(rest, i);
    return i + 1 == rest.size() && rest[i] == ')';
  }
  return false;
}

}  // namespace

std::string writtenDefault(const DialectRules& rules, const std::string& defaultText, const MyType& type) {
  if (!rules.parenthesisedDefaults) return defaultText;
  // A translated expression default comes in its parentheses already.
  if (defaultText.starts_with('(')) return defaultText;
  if (type.isTextOrBlob()) return "(" + defaultText + ")";
  if (isLiteral(defaultText) || isCurrentTimestampOnDatetime(defaultText, type)) return defaultText;
  return "(" + defaultText + ")";
}

}  // namespace qb
