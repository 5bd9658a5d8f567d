#include "convert/dialect_rules.h"

#include <regex>

namespace qb {

namespace {

bool isTextOrBlobType(const std::string& typeText) {
  static const std::regex kTextOrBlob(R"((tiny|medium|long)?(text|blob)\b.*)");
  return std::regex_match(typeText, kTextOrBlob);
}

// A constant the server takes as it stands: a string, a hexadecimal string, a number, NULL.
bool isLiteral(const std::string& text) {
  static const std::regex kLiteral(R"('(?:[^']|'')*'|[xX]'[0-9A-Fa-f]*'|[+-]?\d+(?:\.\d*)?(?:[eE][+-]?\d+)?|NULL)",
                                   std::regex::icase);
  return std::regex_match(text, kLiteral);
}

bool isCurrentTimestampOnDatetime(const std::string& text, const std::string& typeText) {
  static const std::regex kNow(R"((CURRENT_TIMESTAMP|LOCALTIMESTAMP|NOW)(\(\d*\))?)", std::regex::icase);
  static const std::regex kDatetime(R"((datetime|timestamp)(\(\d\))?)");
  return std::regex_match(text, kNow) && std::regex_match(typeText, kDatetime);
}

}  // namespace

std::string writtenDefault(const DialectRules& rules, const std::string& defaultText, const std::string& typeText) {
  if (!rules.parenthesisedDefaults) return defaultText;
  if (isTextOrBlobType(typeText)) return "(" + defaultText + ")";
  if (isLiteral(defaultText) || isCurrentTimestampOnDatetime(defaultText, typeText)) return defaultText;
  return "(" + defaultText + ")";
}

}  // namespace qb
