#include "follow/values.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <iterator>

#include "copy/encoders.h"
#include "db/error.h"
#include "db/mysql.h"
#include "types/interval.h"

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

// An interval's text as the whole microseconds the copy's query has the source compute.
std::string asMicroseconds(const CopyField& field, std::string_view text) {
  using Fault = IntervalMicroseconds::Fault;
  const IntervalMicroseconds m = intervalMicroseconds(text);
  const std::string quoted = "'" + std::string(text) + "'";
  switch (m.fault) {
    case Fault::None: return std::to_string(m.value);
    case Fault::Months:
      throw refused(field, err::kOverflow, quoted + ": " + valueRejection(ValueKind::Microseconds, text));
    case Fault::OutOfRange: throw refused(field, err::kOverflow, quoted + " is out of range");
    case Fault::Malformed: break;
  }
  throw refused(field, err::kTypeMismatch, quoted + " is not an interval");
}

std::string unpadded(const CopyField&, std::string_view text) {
  const size_t end = text.find_last_not_of(' ');
  return std::string(text.substr(0, end == std::string_view::npos ? 0 : end + 1));
}

// The stream carries a large object's id, not its bytes, and no change to the object itself.
std::string largeObject(const CopyField& field, std::string_view text) {
  throw refused(field, err::kTypeMismatch,
                "large object " + std::string(text) + ": the change stream carries no large object's bytes");
}

using Conversion = std::string (*)(const CopyField&, std::string_view);
constexpr std::array<Conversion, 9> kConversions = {asIs,      asInteger,      asDouble, asNumeric,  atUtc,
                                                    asUuidHex, asMicroseconds, unpadded, largeObject};
static_assert(kConversions.size() == static_cast<size_t>(SentAs::LargeObject) + 1);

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
    // Every digit checked: the text goes into the statement between quotes as it came.
    const bool hex = std::all_of(value.begin() + std::min<size_t>(2, value.size()), value.end(),
                                 [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
    if (!value.starts_with("\\x") || value.size() % 2 != 0 || !hex)
      throw refused(field, err::kTypeMismatch, "the source sent bytes in an unexpected form");
    out.append("X'").append(value, 2, std::string::npos).push_back('\'');
    return;
  }
  if (!appendQuoted(mysql, value, out))
    throw refused(field, err::kTypeMismatch, "the client library could not quote the value");
}

}  // namespace qb::follow
