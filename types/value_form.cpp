#include "types/value_form.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "db/error.h"
#include "db/pg.h"
#include "db/pg_types.h"
#include "types/interval.h"
#include "types/pg_array.h"
#include "types/wkb.h"

namespace qb {

namespace {

std::string quotedText(std::string_view text) { return "'" + std::string(text) + "'"; }

std::string selectAsIs(const std::string& c) { return c; }
std::string selectAsInteger(const std::string& c) { return c + "::integer"; }
std::string selectAsDouble(const std::string& c) { return c + "::double precision"; }
std::string selectAsNumeric(const std::string& c) { return c + "::numeric"; }
std::string selectAtUtc(const std::string& c) { return "(" + c + " AT TIME ZONE 'UTC')"; }
std::string selectUuidHex(const std::string& c) { return "replace(" + c + "::text, '-', '')"; }
std::string selectUnpadded(const std::string& c) { return "rtrim(" + c + "::text, ' ')"; }
// The epoch of an interval is exact (numeric) from PostgreSQL 14; a day counts 24 hours.
std::string selectMicroseconds(const std::string& c) {
  return "CASE WHEN extract(year FROM " + c + ") = 0 AND extract(month FROM " + c + ") = 0 THEN (extract(epoch FROM " +
         c + ") * 1000000)::bigint::text ELSE " + c + "::text END";
}
// A day counts 24 hours here too: no time zone, no months.
std::string selectEpochDateTime(const std::string& c) {
  return "CASE WHEN extract(year FROM " + c + ") = 0 AND extract(month FROM " + c +
         ") = 0 THEN to_char(timestamp '1970-01-01' + " + c + ", 'YYYY-MM-DD HH24:MI:SS.US') ELSE " + c + "::text END";
}

// A geography as the geometry of its coordinates and SRID. The SRID's bytes are reversed by their hex
// digits; the kinds MySQL has are the seven of simple features without arcs, a collection's parts
// among them (deeper ones the destination refuses: 1416).
std::string selectWkb(const std::string& c) {
  const std::string g = "(" + c + ")::geometry";
  const std::string h = "lpad(to_hex(ST_SRID(" + g + ")), 8, '0')";
  return "CASE WHEN ST_Zmflag(" + g + ") <> 0 THEN 'Z or M coordinates' WHEN ST_HasArc(" + g + ") OR GeometryType(" +
         g +
         ") NOT IN ('POINT', 'LINESTRING', 'POLYGON', 'MULTIPOINT', 'MULTILINESTRING', 'MULTIPOLYGON', "
         "'GEOMETRYCOLLECTION') OR GeometryType(" + g +
         ") = 'GEOMETRYCOLLECTION' AND EXISTS (SELECT FROM generate_series(1, ST_NumGeometries(" + g +
         ")) n WHERE GeometryType(ST_GeometryN(" + g +
         ", n)) NOT IN ('POINT', 'LINESTRING', 'POLYGON', 'MULTIPOINT', 'MULTILINESTRING', 'MULTIPOLYGON', "
         "'GEOMETRYCOLLECTION')) THEN 'a ' || GeometryType(" + g + ") ELSE '\\x' || substr(" + h + ", 7, 2) || substr(" + h + ", 5, 2) || substr(" + h + ", 3, 2) || substr(" +
         h + ", 1, 2) || encode(ST_AsBinary(" + g + ", 'NDR'), 'hex') END";
}

std::string streamAsIs(std::string_view text) { return std::string(text); }

std::string streamAsInteger(std::string_view text) {
  if (text == "t") return "1";
  if (text == "f") return "0";
  throw ValueRefused(err::kTypeMismatch, quotedText(text) + " is not a boolean");
}

// A real's shortest text, widened to the double the copy's float8 cast gives and written as the
// shortest text that reads back as that double.
std::string streamAsDouble(std::string_view text) {
  if (text == "NaN" || text == "Infinity" || text == "-Infinity") return std::string(text);
  const std::string copy(text);
  char* end = nullptr;
  const float value = std::strtof(copy.c_str(), &end);
  if (end == copy.c_str() || *end != '\0') throw ValueRefused(err::kTypeMismatch, quotedText(text) + " is not a number");
  char buffer[64];
  const auto [stop, ec] = std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(value));
  return std::string(buffer, stop);
}

// money under lc_monetary C: "-$1,234.56".
std::string streamAsNumeric(std::string_view text) {
  std::string number;
  number.reserve(text.size());
  for (char c : text)
    if (c != '$' && c != ',') number.push_back(c);
  return number;
}

// A timestamp with time zone under TimeZone UTC ends with "+00"; the copy sends the wall-clock time.
std::string streamAtUtc(std::string_view text) {
  if (text.ends_with("+00")) text.remove_suffix(3);
  return std::string(text);
}

std::string streamUuidHex(std::string_view text) {
  std::string hex;
  hex.reserve(32);
  for (char c : text)
    if (c != '-') hex.push_back(c);
  return hex;
}

std::string streamMicroseconds(std::string_view text) {
  using Fault = IntervalMicroseconds::Fault;
  const IntervalMicroseconds m = intervalMicroseconds(text);
  switch (m.fault) {
    case Fault::None: return std::to_string(m.value);
    case Fault::Months:
      throw ValueRefused(err::kOverflow,
                         quotedText(text) + ": an interval of months or years has no fixed number of microseconds");
    case Fault::OutOfRange: throw ValueRefused(err::kOverflow, quotedText(text) + " is out of range");
    case Fault::Malformed: break;
  }
  throw ValueRefused(err::kTypeMismatch, quotedText(text) + " is not an interval");
}

// Microseconds from 1970-01-01 as the datetime's text, by the proleptic Gregorian calendar.
std::string epochDateTime(int64_t micros) {
  constexpr int64_t kPerDay = 86400000000;
  int64_t days = micros / kPerDay, rest = micros % kPerDay;
  if (rest < 0) {
    rest += kPerDay;
    --days;
  }
  // Civil from days (Howard Hinnant's algorithm).
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = yoe + era * 400 + (month <= 2);
  char out[96];
  std::snprintf(out, sizeof out, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld.%06lld", static_cast<long long>(year),
                static_cast<long long>(month), static_cast<long long>(day), static_cast<long long>(rest / 3600000000),
                static_cast<long long>(rest / 60000000 % 60), static_cast<long long>(rest / 1000000 % 60),
                static_cast<long long>(rest % 1000000));
  return out;
}

std::string streamEpochDateTime(std::string_view text) {
  const std::string micros = streamMicroseconds(text);
  return epochDateTime(std::stoll(micros));
}

std::string streamUnpadded(std::string_view text) {
  const size_t end = text.find_last_not_of(' ');
  return std::string(text.substr(0, end == std::string_view::npos ? 0 : end + 1));
}

std::optional<std::string> defaultAsIs(const std::string& text) { return text; }
std::optional<std::string> noDefault(const std::string&) { return std::nullopt; }

// A plain string literal's contents; nullopt for any other default.
std::optional<std::string_view> literal(const std::string& text) {
  const bool plain =
      text.size() >= 2 && text.front() == '\'' && text.back() == '\'' && text.find_first_of("'\\", 1) == text.size() - 1;
  if (!plain) return std::nullopt;
  return std::string_view(text.data() + 1, text.size() - 2);
}

// A new uuid as the 32 hex digits the column holds.
std::optional<std::string> defaultUuidHex(const std::string& text) {
  if (text == "(UUID())") return "(REPLACE(UUID(), '-', ''))";
  const auto value = literal(text);
  if (!value) return std::nullopt;
  std::string hex = "'";
  for (char c : *value)
    if (c != '-') hex += static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
  return hex + "'";
}

std::optional<std::string> defaultMicroseconds(const std::string& text) {
  const auto value = literal(text);
  if (!value) return std::nullopt;
  const IntervalMicroseconds m = intervalMicroseconds(*value);
  if (m.fault != IntervalMicroseconds::Fault::None) return std::nullopt;
  return std::to_string(m.value);
}

std::optional<std::string> defaultEpochDateTime(const std::string& text) {
  const std::optional<std::string> micros = defaultMicroseconds(text);
  if (!micros) return std::nullopt;
  return "'" + epochDateTime(std::stoll(*micros)) + "'";
}

std::optional<std::string> defaultUnlessMade(const std::string& text) {
  if (text == "(UUID())") return std::nullopt;
  return text;
}

// The elements' output texts, as the stream carries them: a cast to text[] would print a boolean as
// "true" and an inet with its netmask.
std::string selectJsonArray(const std::string& c) { return "to_json(" + c + "::text::text[])::text"; }

std::string streamJsonArray(std::string_view text) {
  if (std::optional<std::string> json = arrayTextAsJson(text)) return *std::move(json);
  throw ValueRefused(err::kTypeMismatch, quotedText(text) + " is not an array");
}

// A literal array default as its JSON; one the literal could not hold as it stands goes without.
std::optional<std::string> defaultJsonArray(const std::string& text) {
  const auto value = literal(text);
  if (!value) return std::nullopt;
  const std::optional<std::string> json = arrayTextAsJson(*value);
  if (!json || json->find_first_of("'\\") != std::string::npos) return std::nullopt;
  return "'" + *json + "'";
}

std::string selectLargeObject(const std::string& c) { return "lo_get(" + c + ")"; }

// The stream carries a large object's id, not its bytes, and no change to the object itself.
std::string streamLargeObject(std::string_view text) {
  throw ValueRefused(err::kTypeMismatch,
                     "large object " + std::string(text) + ": the change stream carries no large object's bytes");
}

// By SentAs. A default the form changes the values of is changed alike.
constexpr std::array<ValueForm, 13> kForms = {{
    {selectAsIs, streamAsIs, defaultAsIs},
    {selectAsInteger, streamAsInteger, defaultAsIs},
    {selectAsDouble, streamAsDouble, defaultAsIs},
    {selectAsNumeric, streamAsNumeric, defaultAsIs},
    {selectAtUtc, streamAtUtc, defaultAsIs},
    {selectUuidHex, streamUuidHex, defaultUuidHex},
    {selectMicroseconds, streamMicroseconds, defaultMicroseconds},
    {selectUnpadded, streamUnpadded, defaultAsIs},
    {selectWkb, mysqlGeometryHex, noDefault},
    {selectLargeObject, streamLargeObject, noDefault},
    {selectEpochDateTime, streamEpochDateTime, defaultEpochDateTime},
    {selectAsIs, streamAsIs, defaultUnlessMade},
    {selectJsonArray, streamJsonArray, defaultJsonArray},
}};
static_assert(kForms.size() == static_cast<size_t>(SentAs::JsonArray) + 1);

std::string rawSizeOver(const std::string& c, uint64_t bytes) {
  return "octet_length(" + c + ") > " + std::to_string(bytes);
}
std::string storedSizeOver(const std::string& c, uint64_t bytes) {
  return "pg_column_size(" + c + ") > " + std::to_string(bytes / 8);
}
std::string rawSize(const std::string& c) { return "octet_length(" + c + ")"; }
std::string printedSize(const std::string& c) { return "octet_length(" + c + "::text)"; }
std::string bytesPiece(const std::string& c) { return "substring(" + c + ", $1::integer, $2::integer)"; }
// Cut by bytes: a text's own substring counts characters from its start at every piece.
std::string textPiece(const std::string& c) {
  return "substring(convert_to(" + c + ", 'UTF8'), $1::integer, $2::integer)";
}
std::string printedPiece(const std::string& c) { return textPiece(c + "::text"); }

struct LargeValueRow {
  uint32_t oid;
  LargeValueForm form;
};

constexpr std::array<LargeValueRow, 5> kLargeValues = {{
    {pgtype::kText, {rawSizeOver, rawSize, textPiece, 4, true}},
    {pgtype::kVarchar, {rawSizeOver, rawSize, textPiece, 4, true}},
    {pgtype::kBytea, {rawSizeOver, rawSize, bytesPiece, 8, false}},
    {pgtype::kJson, {storedSizeOver, printedSize, printedPiece, 4, true}},
    {pgtype::kJsonb, {storedSizeOver, printedSize, printedPiece, 4, true}},
}};

}  // namespace

const ValueForm& valueForm(SentAs sent) { return kForms[static_cast<size_t>(sent)]; }

const LargeValueForm* largeValueForm(uint32_t typeOid, SentAs sent) {
  if (sent != SentAs::AsIs) return nullptr;
  for (const LargeValueRow& row : kLargeValues)
    if (row.oid == typeOid) return &row.form;
  return nullptr;
}

std::string sentExpression(const std::string& sourceName, SentAs sent) {
  return valueForm(sent).select(pgQuoteIdent(sourceName));
}

}  // namespace qb
