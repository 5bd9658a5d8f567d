#include "convert/defaults.h"

#include "db/ascii.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string_view>
#include <vector>

#include "convert/expression.h"
#include "convert/pg_tokens.h"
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

// Reads digits at text[i], as many as given (0: one or more); the number, or -1.
int readDigits(std::string_view text, size_t& i, size_t count = 0) {
  const size_t start = i;
  int value = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9' && (count == 0 || i - start < count)) {
    if (i - start > 8) return -1;
    value = value * 10 + (text[i++] - '0');
  }
  if (i == start || (count != 0 && i - start != count)) return -1;
  return value;
}

bool skip(std::string_view text, size_t& i, char c) {
  if (i >= text.size() || text[i] != c) return false;
  ++i;
  return true;
}

// A timestamp with time zone is written with the UTC offset of the source's session
// (2000-01-01 01:30:00.5+02, +05:30, +05:30:15); the destination holds the instant as UTC
// wall-clock time, so the literal is moved to UTC.
std::optional<std::string> utcTimestampLiteral(std::string_view text) {
  size_t i = 0;
  int part[6];
  const char separators[] = {'-', '-', ' ', ':', ':', 0};
  for (int k = 0; k < 6; ++k) {
    part[k] = readDigits(text, i, k == 0 ? 4 : 2);
    if (part[k] < 0 || (separators[k] && !skip(text, i, separators[k]))) return std::nullopt;
  }
  std::string fraction;
  if (i < text.size() && text[i] == '.') {
    const size_t start = i++;
    if (readDigits(text, i) < 0 && i - start < 2) return std::nullopt;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    fraction = std::string(text.substr(start, i - start));
  }
  if (i >= text.size() || (text[i] != '+' && text[i] != '-')) return std::nullopt;
  const bool east = text[i++] == '+';
  int offset[3] = {readDigits(text, i, 2), 0, 0};
  for (int k = 1; k < 3 && skip(text, i, ':'); ++k) offset[k] = readDigits(text, i, 2);
  if (i != text.size() || offset[0] < 0 || offset[1] < 0 || offset[2] < 0) return std::nullopt;
  using namespace std::chrono;
  const year_month_day date{year{part[0]}, month{static_cast<unsigned>(part[1])}, day{static_cast<unsigned>(part[2])}};
  if (!date.ok()) return std::nullopt;
  const seconds shift = hours{offset[0]} + minutes{offset[1]} + seconds{offset[2]};
  const sys_seconds local = sys_days{date} + hours{part[3]} + minutes{part[4]} + seconds{part[5]};
  const sys_seconds utc = east ? local - shift : local + shift;
  const auto day0 = floor<days>(utc);
  const year_month_day ymd{day0};
  const hh_mm_ss clock{utc - day0};
  char buf[64];
  std::snprintf(buf, sizeof buf, "'%04d-%02u-%02u %02ld:%02ld:%02ld", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<long>(clock.hours().count()), static_cast<long>(clock.minutes().count()),
                static_cast<long>(clock.seconds().count()));
  return std::string(buf) + fraction + "'";
}

// bytea constants come in PostgreSQL's hex form \x0102; MySQL writes the same bytes X'0102'.
std::optional<std::string> hexBinaryLiteral(std::string_view value) {
  if (!value.starts_with("\\x") || value.size() % 2 != 0) return std::nullopt;
  for (size_t i = 2; i < value.size(); ++i)
    if (digitValue(value[i]) > 15) return std::nullopt;
  return "X'" + std::string(value.substr(2)) + "'";
}

// A default as the catalogue prints a plain value: a literal, a number, a word or a call without
// arguments, in parentheses or not, followed by casts.
struct PlainValue {
  Token value;
  bool negative = false;          // a number after a minus sign
  std::string call;               // the function's name, lower case, when the value is a call or a time word
  std::optional<std::string> precision;  // a time function's (3)
  std::string cast;               // the last cast's type, lower case, without modifiers
  bool array = false;             // that cast is to an array type
};

// The casts after a value: "::" and a type name (words, quoted or not, qualified or not, a modifier,
// array brackets). Returns false where the tokens do not read so.
bool readCasts(const std::vector<Token>& t, size_t& i, PlainValue& v) {
  while (t[i].kind == Tok::Cast) {
    ++i;
    v.cast.clear();
    v.array = false;
    while (t[i].kind == Tok::Name || t[i].kind == Tok::QuotedName || (t[i].kind == Tok::Op && t[i].text == ".")) {
      if (t[i].kind == Tok::Op) v.cast.clear();  // the schema goes
      else v.cast += (v.cast.empty() ? "" : " ") + asciiLower(t[i].text);
      ++i;
    }
    if (v.cast.empty()) return false;
    if (t[i].kind == Tok::Open) {
      ++i;
      while (t[i].kind == Tok::Number || t[i].kind == Tok::Comma) ++i;
      if (t[i++].kind != Tok::Close) return false;
    }
    while (t[i].kind == Tok::OpenBracket) {
      if (t[i + 1].kind == Tok::Number) ++i;
      if (t[++i].kind != Tok::CloseBracket) return false;
      ++i;
      v.array = true;
    }
  }
  return true;
}

std::optional<PlainValue> plainValue(const std::vector<Token>& t) {
  PlainValue v;
  size_t i = 0, open = 0;
  while (t[i].kind == Tok::Open) ++open, ++i;
  if (t[i].kind == Tok::Op && t[i].text == "-" && t[i + 1].kind == Tok::Number) {
    v.negative = true;
    ++i;
  }
  v.value = t[i];
  if (t[i].kind == Tok::Name) {
    // A name, maybe qualified by its schema, maybe called without arguments or with a precision.
    while (t[i + 1].kind == Tok::Op && t[i + 1].text == "." && t[i + 2].kind == Tok::Name) i += 2;
    v.call = asciiLower(t[i].text);
    if (t[i + 1].kind == Tok::Open) {
      ++i;
      if (t[i + 1].kind == Tok::Number && t[i + 2].kind == Tok::Close) v.precision = t[++i].text;
      if (t[++i].kind != Tok::Close) return std::nullopt;
    }
  } else if (t[i].kind != Tok::String && t[i].kind != Tok::Number) {
    return std::nullopt;
  }
  ++i;
  while (true) {
    if (!readCasts(t, i, v)) return std::nullopt;
    if (t[i].kind != Tok::Close || open == 0) break;
    --open;
    ++i;
  }
  if (open != 0 || t[i].kind != Tok::End) return std::nullopt;
  return v;
}

// The functions that make a new UUID, which both destinations have as UUID().
constexpr std::string_view kUuidGenerators[] = {"gen_random_uuid", "uuid_generate_v4"};

// The current-time word or call as the destination writes it on a column of any type.
std::optional<std::string> currentTime(const std::string& name, const MyType& type, Clock clock) {
  if (auto now = currentTimeDefault(name, type, clock)) return now;
  const auto* fn = std::find_if(std::begin(kTimeFunctions), std::end(kTimeFunctions),
                                [&](const TimeFunction& f) { return f.name == name; });
  if (fn == std::end(kTimeFunctions)) return std::nullopt;
  const char* written = fn->moment == Moment::Instant ? "CURRENT_TIMESTAMP"
                        : fn->moment == Moment::Day   ? "CURRENT_DATE"
                                                      : "CURRENT_TIME";
  return withColumnPrecision(written, type);
}

// A literal's value as the destination writes it for the column.
TranslatedDefault literalDefault(const PlainValue& v, const MyType& type, Clock clock) {
  const std::string& value = v.value.text;
  // An array's default is its text form, as the copy writes its values.
  if (v.array) return {mysqlString(value), ""};
  if (asciiLower(value) == "now" && (v.cast == "date" || v.cast.starts_with("timestamp") || v.cast.starts_with("time")))
    if (auto now = currentTime("now", type, clock)) return {*now, ""};
  if (type.base == MyBase::LongBlob && v.cast == "bytea") {
    if (auto hex = hexBinaryLiteral(value)) return {*hex, ""};
    return {"", "a bytea default not in hexadecimal form"};
  }
  if (type.base == MyBase::DateTime && v.cast == "timestamp with time zone") {
    if (auto utc = utcTimestampLiteral(value)) return {*utc, ""};
    return {"", "the timestamp '" + value + "', which MySQL holds no such value of"};
  }
  return {mysqlString(value), ""};
}

// An array element as PostgreSQL's array text form writes it: in double quotes, with backslashes
// before quotes and backslashes, where it is empty, reads NULL or holds a delimiter or a blank.
std::string arrayElement(const std::string& value) {
  const bool plain = !value.empty() && asciiLower(value) != "null" &&
                     value.find_first_of("{}\",\\ \t\n\r\v\f") == std::string::npos;
  if (plain) return value;
  std::string out = "\"";
  for (char c : value) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// ARRAY[...] of literals, maybe cast, as the array's text form ({1,2}, {} for none): what the copy
// writes for an array value. None where the array holds anything else.
std::optional<std::string> arrayDefault(const std::vector<Token>& t) {
  size_t i = 0;
  if (!(t[i].kind == Tok::Name && asciiLower(t[i].text) == "array" && t[i + 1].kind == Tok::OpenBracket)) return std::nullopt;
  i += 2;
  std::string items;
  PlainValue ignored;
  while (t[i].kind != Tok::CloseBracket) {
    const bool negative = t[i].kind == Tok::Op && t[i].text == "-" && t[i + 1].kind == Tok::Number;
    if (negative) ++i;
    if (t[i].kind != Tok::String && t[i].kind != Tok::Number) return std::nullopt;
    items += (items.empty() ? "" : ",") + (negative ? "-" + t[i].text : arrayElement(t[i].text));
    ++i;
    if (!readCasts(t, i, ignored)) return std::nullopt;
    if (t[i].kind == Tok::Comma && t[i + 1].kind != Tok::CloseBracket) ++i;
    else if (t[i].kind != Tok::CloseBracket) return std::nullopt;
  }
  ++i;
  if (!readCasts(t, i, ignored) || t[i].kind != Tok::End) return std::nullopt;
  return mysqlString("{" + items + "}");
}

}  // namespace

TranslatedDefault translateDefault(const std::string& defaultText, const MyType& type, Clock clock) {
  std::vector<Token> tokens;
  std::string unread;
  try {
    tokens = pgTokens(defaultText);
  } catch (const TokenError& e) {
    unread = e.why;
  }
  for (size_t i = 0; i + 1 < tokens.size(); ++i)
    if (tokens[i].kind == Tok::Name && asciiLower(tokens[i].text) == "nextval" && tokens[i + 1].kind == Tok::Open)
      return {};  // the column's counter
  // Only booleans map to tinyint: the answer is 1 or 0 whatever the text.
  if (type.base == MyBase::TinyInt) {
    const std::string text = withoutCast(defaultText);
    if (auto word = booleanWord(text)) return {*word ? "1" : "0", ""};
    return {leadingNumberIsNonZero(text) ? "1" : "0", ""};
  }
  if (!unread.empty()) return {"", "the default is not read: " + unread};
  if (auto array = arrayDefault(tokens)) return {*array, ""};
  if (const std::optional<PlainValue> v = plainValue(tokens)) {
    switch (v->value.kind) {
      case Tok::String: return literalDefault(*v, type, clock);
      case Tok::Number: return {(v->negative ? "-" : "") + v->value.text, ""};
      default: break;
    }
    const std::string& name = v->call;
    if (name == "date" && tokens.size() == 2) return {};
    if (name == "null") return {"NULL", ""};
    if (name == "true" || name == "false") return {name, ""};
    if (auto now = currentTime(name, type, clock)) return {*now, ""};
    if (std::find(std::begin(kUuidGenerators), std::end(kUuidGenerators), name) != std::end(kUuidGenerators))
      return {"(UUID())", ""};
  }
  // Anything else is an expression: translated whole, or not at all.
  const TranslatedExpression t = translateExpression(defaultText, ExpressionScope{});
  if (!t.ok()) return {"", t.why};
  if (t.sort == ValueSort::Other) return {"", "MySQL has no translation of this value"};
  return {"(" + t.mysql + ")", ""};
}

std::string TranslateColumnDefault(const SourceColumn& column, const MyType& type, Clock clock) {
  if (!column.hasDefault) return {};
  if (!column.defaultText) throw errorFor(err::kInvalidUseOfNull);
  return translateDefaultText(*column.defaultText, type, clock);
}

std::string TranslateColumnDefault(const SourceTable& table, const std::string& columnName, const MyType& type) {
  return TranslateColumnDefault(table.column(columnName), type);
}

std::string translateDefaultText(const std::string& defaultText, const MyType& type, Clock clock) {
  return translateDefault(defaultText, type, clock).text;
}

}  // namespace qb
