#include "follow/values.h"

#include <array>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <iterator>

#include "copy/encoders.h"
#include "db/error.h"
#include "db/mysql.h"

namespace qb::follow {

namespace {

DbError refused(const CopyField& field, long number, const std::string& reason) {
  return DbError(number, "column " + myQuoteIdent(field.targetName) + ": " + reason);
}

std::string asIs(const CopyField&, std::string_view text) { return std::string(text); }

std::string asInteger(const CopyField& field, std::string_view text) {
  if (text == "t") return "1";
  if (text == "f") return "0";
  throw refused(field, err::kTypeMismatch, "'" + std::string(text) + "' is not a boolean");
}

// A real's shortest text, widened to the double the copy's float8 cast gives and written as the
// shortest text that reads back as that double.
std::string asDouble(const CopyField& field, std::string_view text) {
  if (text == "NaN" || text == "Infinity" || text == "-Infinity") return std::string(text);
  const std::string copy(text);
  char* end = nullptr;
  const float value = std::strtof(copy.c_str(), &end);
  if (end == copy.c_str() || *end != '\0')
    throw refused(field, err::kTypeMismatch, "'" + copy + "' is not a number");
  char buffer[64];
  const auto [stop, ec] = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(value));
  return std::string(buffer, stop);
}

// money under lc_monetary C: "-$1,234.56".
std::string asNumeric(const CopyField&, std::string_view text) {
  std::string number;
  number.reserve(text.size());
  for (char c : text)
    if (c != '$' && c != ',') number.push_back(c);
  return number;
}

// A timestamp with time zone under TimeZone UTC ends with "+00"; the copy sends the wall-clock time.
std::string atUtc(const CopyField&, std::string_view text) {
  if (text.ends_with("+00")) text.remove_suffix(3);
  return std::string(text);
}

std::string asUuidHex(const CopyField&, std::string_view text) {
  std::string hex;
  hex.reserve(32);
  for (char c : text)
    if (c != '-') hex.push_back(c);
  return hex;
}

// An interval's output text under IntervalStyle postgres ("-1 days +01:00:00", "3 days",
// "00:00:00.5") as whole microseconds, a day counting 24 hours, as the copy's query computes them.
std::string asMicroseconds(const CopyField& field, std::string_view text) {
  const auto malformed = [&] { return refused(field, err::kTypeMismatch, "'" + std::string(text) + "' is not an interval"); };
  const auto number = [&](std::string_view digits) {
    int64_t n = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec != std::errc() || end != digits.data() + digits.size()) throw malformed();
    return n;
  };
  __int128 micros = 0;
  std::string_view rest = text;
  while (!rest.empty()) {
    const size_t space = rest.find(' ');
    const std::string_view word = rest.substr(0, space);
    rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    if (word.find(':') != std::string_view::npos) {
      std::string_view clock = word;
      const bool negative = clock.starts_with('-');
      if (clock.starts_with('-') || clock.starts_with('+')) clock.remove_prefix(1);
      const size_t first = clock.find(':'), second = clock.find(':', first + 1);
      if (second == std::string_view::npos) throw malformed();
      std::string_view seconds = clock.substr(second + 1), fraction;
      if (const size_t point = seconds.find('.'); point != std::string_view::npos) {
        fraction = seconds.substr(point + 1);
        seconds = seconds.substr(0, point);
      }
      if (fraction.size() > 6) throw malformed();
      const int64_t whole = (number(clock.substr(0, first)) * 60 + number(clock.substr(first + 1, second - first - 1))) * 60 +
                            number(seconds);
      int64_t part = fraction.empty() ? 0 : number(fraction);
      for (size_t i = fraction.size(); i < 6; ++i) part *= 10;
      const __int128 time = static_cast<__int128>(whole) * 1000000 + part;
      micros += negative ? -time : time;
      continue;
    }
    const size_t unitAt = rest.find(' ');
    const std::string_view unit = rest.substr(0, unitAt);
    rest = unitAt == std::string_view::npos ? std::string_view() : rest.substr(unitAt + 1);
    const int64_t n = number(word.starts_with('+') ? word.substr(1) : word);
    if (unit == "day" || unit == "days") micros += static_cast<__int128>(n) * 86400 * 1000000;
    else if (unit.starts_with("year") || unit.starts_with("mon"))
      throw refused(field, err::kOverflow,
                    "'" + std::string(text) + "': an interval of months or years has no fixed number of microseconds");
    else throw malformed();
  }
  if (micros > INT64_MAX || micros < INT64_MIN) throw refused(field, err::kOverflow, "'" + std::string(text) + "' is out of range");
  return std::to_string(static_cast<int64_t>(micros));
}

using Conversion = std::string (*)(const CopyField&, std::string_view);
constexpr std::array<Conversion, 7> kConversions = {asIs, asInteger, asDouble, asNumeric, atUtc, asUuidHex, asMicroseconds};
static_assert(kConversions.size() == static_cast<size_t>(SentAs::Microseconds) + 1);

}  // namespace

std::string sentText(const CopyField& field, std::string_view text) {
  // The stream carries the interval's text, which the conversion makes microseconds or refuses.
  if (const char* why = field.sent == SentAs::Microseconds ? nullptr : valueRejection(field.kind, text))
    throw refused(field, err::kOverflow, "'" + std::string(text) + "': " + why);
  return kConversions[static_cast<size_t>(field.sent)](field, text);
}

void appendLiteral(MYSQL* mysql, const CopyField& field, std::string_view text, std::string& out) {
  const std::string value = sentText(field, text);
  if (field.kind == ValueKind::Bytes) {
    // bytea's hex output: "\x" and two digits a byte.
    if (!value.starts_with("\\x") || value.size() % 2 != 0)
      throw refused(field, err::kTypeMismatch, "the source sent bytes in an unexpected form");
    out.append("X'").append(value, 2, std::string::npos).push_back('\'');
    return;
  }
  if (!appendQuoted(mysql, value, out))
    throw refused(field, err::kTypeMismatch, "the client library could not quote the value");
}

}  // namespace qb::follow
