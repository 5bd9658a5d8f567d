/*
 * Writes the five connection texts into semicolon-separated keyword strings for the source and the
 * destination, and splits such strings back into a map. Both directions share one quoting rule:
 * odbcValue braces what would break the splitting, and parseConnectionString takes the braces off
 * again, so a value survives the round trip unchanged. keywordValue then looks up the parsed map,
 * whose keys are upper case.
 */
#include "db/connection_string.h"

#include <cctype>

#include "db/error.h"

namespace qb {

namespace {

// An "=" inside a value needs no braces, because the parser ends an unbraced value only at ";":
// PWD=a=b gives a=b.
bool needsBraces(std::string_view v) {
  if (v.find_first_of(";{}") != std::string_view::npos) return true;
  return !v.empty() && (std::isspace(static_cast<unsigned char>(v.front())) ||
                        std::isspace(static_cast<unsigned char>(v.back())));
}

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string odbcValue(std::string_view value) {
  if (!needsBraces(value)) return std::string(value);
  std::string out = "{";
  // Only the closing brace is doubled, since it alone could end the value early: a;b} becomes
  // {a;b}}}.
  for (char c : value) {
    out += c;
    if (c == '}') out += '}';
  }
  out += '}';
  return out;
}

std::string buildSourceString(const ConnectionBoxes& b) {
  // The session settings end in %3b because a bare semicolon would end the CONNSETTINGS value
  // there.
  return "Provider=MSDASQL;Driver={PostgreSQL ANSI};SERVER=" + odbcValue(b.host) + ";PORT=" + odbcValue(b.port) +
         ";DATABASE=" + odbcValue(b.database) + ";UID=" + odbcValue(b.user) + ";PWD=" + odbcValue(b.password) +
         ";CONNSETTINGS=" + kSourceSessionSettings + "%3b;BOOLSASCHAR=0;TEXTASLONGVARCHAR=1;TrueIsMinus1=1;";
}

std::string buildTargetString(const ConnectionBoxes& b) {
  return "Driver={MySQL ODBC 5.1 Driver};SERVER=" + odbcValue(b.host) + ";PORT=" + odbcValue(b.port) +
         ";DATABASE=" + odbcValue(b.database) + ";UID=" + odbcValue(b.user) + ";PWD=" + odbcValue(b.password) +
         ";MULTI_STATEMENTS=1;";
}

std::map<std::string, std::string> parseConnectionString(std::string_view text) {
  std::map<std::string, std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    size_t eq = text.find('=', i);
    size_t semi = text.find(';', i);
    // With a ";" before the next "=", that "=" belongs to a later piece: in abc;UID=x the scan
    // restarts at UID.
    if (eq == std::string_view::npos || (semi != std::string_view::npos && semi < eq)) {
      // A piece without "=" carries no keyword: skip it.
      if (semi == std::string_view::npos) break;
      i = semi + 1;
      continue;
    }
    std::string key = upper(trim(text.substr(i, eq - i)));
    i = eq + 1;
    std::string value;
    // A brace opens a quoted value only directly after "="; after a blank it is ordinary text, and
    // the blank stays in the value.
    if (i < text.size() && text[i] == '{') {
      ++i;
      bool closed = false;
      while (i < text.size()) {
        if (text[i] == '}') {
          // The doubled brace has to be tested before the closing one: {a}}b} yields a}b.
          if (i + 1 < text.size() && text[i + 1] == '}') {
            value += '}';
            i += 2;
            continue;
          }
          ++i;
          closed = true;
          break;
        }
        value += text[i++];
      }
      if (!closed) throw DbError(err::kTypeMismatch, "Connection string: a braced value of " + key + " is not closed");
      // Text between the closing brace and the next ";" is dropped.
      size_t next = text.find(';', i);
      i = next == std::string_view::npos ? text.size() : next + 1;
    } else {
      size_t next = text.find(';', i);
      value = std::string(text.substr(i, next == std::string_view::npos ? std::string_view::npos : next - i));
      i = next == std::string_view::npos ? text.size() : next + 1;
    }
    // The first occurrence of a keyword counts, as ODBC drivers do.
    if (!key.empty()) out.emplace(std::move(key), std::move(value));
  }
  return out;
}

std::string keywordValue(const std::map<std::string, std::string>& keys, const char* keyword) {
  const auto it = keys.find(keyword);
  return it == keys.end() ? std::string() : it->second;
}

}  // namespace qb
