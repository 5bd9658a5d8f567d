#include "convert/dialect_rules.h"

#include <regex>

namespace qb {

namespace {

// A constant the server takes as it stands: a string, a hexadecimal string, a number, NULL.
bool isLiteral(const std::string& text) {
  static const std::regex kLiteral(R"('(?:[^']|'')*'|[xX]'[0-9A-Fa-f]*'|[+-]?\d+(?:\.\d*)?(?:[eE][+-]?\d+)?|NULL)",
                                   std::regex::icase);
  return std::regex_match(text, kLiteral);
}

bool isCurrentTimestampOnDatetime(const std::string& text, const MyType& type) {
  static const std::regex kNow(R"((CURRENT_TIMESTAMP|LOCALTIMESTAMP|NOW)(\(\d*\))?)", std::regex::icase);
  return std::regex_match(text, kNow) && type.base == MyBase::DateTime;
}

}  // namespace

std::string writtenDefault(const DialectRules& rules, const std::string& defaultText, const MyType& type) {
  if (!rules.parenthesisedDefaults) return defaultText;
  if (type.isTextOrBlob()) return "(" + defaultText + ")";
  if (isLiteral(defaultText) || isCurrentTimestampOnDatetime(defaultText, type)) return defaultText;
  return "(" + defaultText + ")";
}

}  // namespace qb
