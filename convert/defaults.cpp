#include "convert/defaults.h"

#include "db/ascii.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <regex>
#include <string_view>
#include <vector>

#include "db/error.h"

namespace qb {

namespace {

// Walks a default expression and says, for each position, whether it lies inside an
// apostrophe-quoted literal (the apostrophes themselves included). Two apostrophes inside a
// literal stand for one and keep the literal open.
std::vector<bool> literalMask(std::string_view text) {
  std::vector<bool> inside(text.size(), false);
  bool open = false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\'') {
      inside[i] = open;
      continue;
    }
    inside[i] = true;
    if (open && i + 1 < text.size() && text[i + 1] == '\'') {
      inside[++i] = true;
    } else {
      open = !open;
    }
  }
  return inside;
}

// A type cast ends the expression; a "::" inside a literal belongs to the value.
std::string withoutCast(const std::string& text) {
  const auto inside = literalMask(text);
  for (size_t i = 0; i + 1 < text.size(); ++i)
    if (!inside[i] && text[i] == ':' && text[i + 1] == ':') return i == 0 ? text : text.substr(0, i);
  return text;
}

// Parentheses go and double quotes become apostrophes, outside literals only. Inside a literal a
// backslash is doubled: MySQL would read a single one as an escape.
std::string rewrittenOutsideLiterals(const std::string& text) {
  const auto inside = literalMask(text);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inside[i]) {
      out += c;
      if (c == '\\') out += '\\';
    } else if (c == '"') {
      out += '\'';
    } else if (c != '(' && c != ')') {
      out += c;
    }
  }
  return out;
}

int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

// Whether the number the text begins with is not zero. Blanks, tabs and line feeds are ignored
// wherever they stand; "&H" and "&O" introduce hexadecimal and octal digits; otherwise an optional
// sign and decimal digits with at most one point. A text that begins with no number is zero.
bool leadingNumberIsNonZero(std::string_view text) {
  std::string s;
  for (char c : text)
    if (c != ' ' && c != '\t' && c != '\n') s += c;
  size_t i = 0;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '&') {
    const char kind = static_cast<char>(std::toupper(static_cast<unsigned char>(s[1])));
    if (kind == 'H') radix = 16;
    else if (kind == 'O') radix = 8;
    else return false;
    i = 2;
  } else if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    i = 1;
  }
  bool point = radix != 10;  // no fraction in hexadecimal or octal
  for (; i < s.size(); ++i) {
    if (s[i] == '.' && !point) {
      point = true;
      continue;
    }
    const int digit = digitValue(s[i]);
    if (digit >= radix) break;
    if (digit != 0) return true;
  }
  return false;
}

std::optional<bool> booleanWord(const std::string& text) {
  std::string word = asciiLower(text);
  if (word.size() >= 2 && word.front() == '\'' && word.back() == '\'') word = word.substr(1, word.size() - 2);
  if (word == "true") return true;
  if (word == "false") return false;
  return std::nullopt;
}

// PostgreSQL writes the SQL time functions with their precision, CURRENT_TIMESTAMP(3); the
// column's own precision is put back at the end, so the function's is dropped here.
std::string withoutTimeFunctionPrecision(const std::string& text) {
  static const std::regex kTimeFunction(R"((current_timestamp|localtimestamp|current_time|localtime)\(\d+\))",
                                        std::regex::icase);
  std::smatch m;
  if (std::regex_match(text, m, kTimeFunction)) return m[1].str();
  return text;
}

// The fraction digits a time or datetime column declares, written back on its current-time default.
std::string withColumnPrecision(const std::string& result, const MyType& type) {
  const std::string name = asciiUpper(result);
  const bool seconds = (type.base == MyBase::Time || type.base == MyBase::DateTime) && type.length > 0;
  if (seconds && (name == "CURRENT_TIMESTAMP" || name == "LOCALTIMESTAMP"))
    return name + "(" + std::to_string(type.length) + ")";
  return result;
}

// What a PostgreSQL current-time function gives.
enum class Moment { Instant, Day, TimeOfDay };

struct TimeFunction {
  std::string_view name;  // lower case, parentheses and precision taken off
  Moment moment;
};

constexpr TimeFunction kTimeFunctions[] = {
    {"now", Moment::Instant},           {"current_timestamp", Moment::Instant},
    {"localtimestamp", Moment::Instant}, {"clock_timestamp", Moment::Instant},
    {"statement_timestamp", Moment::Instant}, {"transaction_timestamp", Moment::Instant},
    {"current_date", Moment::Day},       {"current_time", Moment::TimeOfDay},
    {"localtime", Moment::TimeOfDay},
};

// The destination's current time for a column type and the clock its values are held in. Both
// dialects take these as column defaults (MySQL 8 the last three only in parentheses, which
// writtenDefault adds). A PostgreSQL current-date default on a timestamp column is the Day row.
struct CurrentTimeDefault {
  MyBase base;
  Moment moment;
  Clock clock;
  std::string_view function;
  bool fraction;  // takes the column's fraction digits
};

constexpr CurrentTimeDefault kCurrentTimeDefaults[] = {
    {MyBase::DateTime, Moment::Instant, Clock::Local, "CURRENT_TIMESTAMP", true},
    {MyBase::DateTime, Moment::Instant, Clock::Utc, "UTC_TIMESTAMP", true},
    {MyBase::DateTime, Moment::Day, Clock::Local, "CURRENT_DATE", false},
    {MyBase::DateTime, Moment::Day, Clock::Utc, "UTC_DATE", false},
    {MyBase::Date, Moment::Instant, Clock::Local, "CURRENT_DATE", false},
    {MyBase::Date, Moment::Day, Clock::Local, "CURRENT_DATE", false},
    {MyBase::Time, Moment::Instant, Clock::Local, "CURRENT_TIME", true},
    {MyBase::Time, Moment::TimeOfDay, Clock::Local, "CURRENT_TIME", true},
};

// The current-time default of a column, or none when the text names no current-time function or
// the column's type has no current time of that kind (the text is then handled as any other).
std::optional<std::string> currentTimeDefault(const std::string& lower, const MyType& type, Clock clock) {
  const auto* fn = std::find_if(std::begin(kTimeFunctions), std::end(kTimeFunctions),
                                [&](const TimeFunction& f) { return f.name == lower; });
  if (fn == std::end(kTimeFunctions)) return std::nullopt;
  for (const CurrentTimeDefault& row : kCurrentTimeDefaults) {
    if (row.base != type.base || row.moment != fn->moment || row.clock != clock) continue;
    std::string out(row.function);
    if (row.fraction && type.length > 0) out += "(" + std::to_string(type.length) + ")";
    return out;
  }
  return std::nullopt;
}

// A timestamp with time zone is written with the UTC offset of the source's session; the
// destination holds the instant as UTC wall-clock time, so the literal is moved to UTC.
std::optional<std::string> utcTimestampLiteral(const std::string& text) {
  static const std::regex kWithOffset(
      R"('(\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d)(\.\d+)?([+-])(\d\d)(?::(\d\d))?(?::(\d\d))?')");
  std::smatch m;
  if (!std::regex_match(text, m, kWithOffset)) return std::nullopt;
  using namespace std::chrono;
  const auto num = [&](int i) { return m[i].matched ? std::stoi(m[i].str()) : 0; };
  const year_month_day date{year{num(1)}, month{static_cast<unsigned>(num(2))}, day{static_cast<unsigned>(num(3))}};
  if (!date.ok()) return std::nullopt;
  const seconds offset = hours{num(9)} + minutes{num(10)} + seconds{num(11)};
  const sys_seconds local = sys_days{date} + hours{num(4)} + minutes{num(5)} + seconds{num(6)};
  const sys_seconds utc = m[8].str() == "+" ? local - offset : local + offset;
  const auto day0 = floor<days>(utc);
  const year_month_day ymd{day0};
  const hh_mm_ss clock{utc - day0};
  char buf[64];
  std::snprintf(buf, sizeof buf, "'%04d-%02u-%02u %02ld:%02ld:%02ld", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<long>(clock.hours().count()), static_cast<long>(clock.minutes().count()),
                static_cast<long>(clock.seconds().count()));
  return std::string(buf) + m[7].str() + "'";
}

// bytea constants come in PostgreSQL's hex form '\x0102'; MySQL writes the same bytes X'0102'.
std::optional<std::string> hexBinaryLiteral(const std::string& text) {
  static const std::regex kHexBytes(R"('\\x((?:[0-9A-Fa-f]{2})*)')");
  std::smatch m;
  if (!std::regex_match(text, m, kHexBytes)) return std::nullopt;
  return "X'" + m[1].str() + "'";
}

// Literals whose text MySQL would read as another value for the column's type.
std::optional<std::string> destinationLiteral(const std::string& text, const MyType& type) {
  if (type.base == MyBase::DateTime) return utcTimestampLiteral(text);
  if (type.base == MyBase::LongBlob) return hexBinaryLiteral(text);
  return std::nullopt;
}

}  // namespace

std::string TranslateColumnDefault(const SourceColumn& column, const MyType& type, Clock clock) {
  if (!column.hasDefault) return {};
  if (!column.defaultText) throw errorFor(err::kInvalidUseOfNull);
  return translateDefaultText(*column.defaultText, type, clock);
}

std::string TranslateColumnDefault(const SourceTable& table, const std::string& columnName, const MyType& type) {
  return TranslateColumnDefault(table.column(columnName), type);
}

std::string translateDefaultText(const std::string& defaultText, const MyType& type, Clock clock) {
  std::string text = withoutCast(defaultText);
  if (text.find("nextval") != std::string::npos) text.clear();
  text = withoutTimeFunctionPrecision(text);
  if (auto literal = destinationLiteral(text, type)) return *literal;
  text = rewrittenOutsideLiterals(text);

  const std::string lower = asciiLower(text);
  if (lower == "date") return {};
  if (auto now = currentTimeDefault(lower, type, clock)) return *now;
  if (lower == "now") return withColumnPrecision("CURRENT_TIMESTAMP", type);
  // Only booleans map to tinyint.
  if (type.base == MyBase::TinyInt) {
    if (auto word = booleanWord(text)) return *word ? "1" : "0";
    return leadingNumberIsNonZero(text) ? "1" : "0";
  }
  return withColumnPrecision(text, type);
}

}  // namespace qb
