/*
 * Turns a value read from the destination's binary log into text that the source column's type
 * accepts. Enum labels are settled first, then the form the copy sent the value in, then bytea;
 * anything else passes through unchanged.
 */
#include "follow/back_values.h"

#include <cstdint>

#include "db/error.h"
#include "types/pg_array.h"

namespace qb::follow {

namespace {

std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Unsigned, since a negative char would shift to a negative index.
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// MySQL keeps a geometry as its SRID in four little-endian bytes and then its WKB; PostGIS reads
// the same as EWKB, the SRID moved behind the type with its flag set.
std::string ewkbHex(std::string_view stored) {
  // Nine bytes are the least that can be read here: four of SRID, one of byte order, four of type.
  if (stored.size() < 9) throw DbError(err::kTypeMismatch, "a spatial value of " + std::to_string(stored.size()) + " bytes");
  const std::string_view srid = stored.substr(0, 4), wkb = stored.substr(4);
  const bool little = wkb[0] == 1;
  std::string type(wkb.substr(1, 4));
  // The flag sits in the type's most significant byte, last in little-endian order: a point's 01
  // 00 00 00 becomes 01 00 00 20.
  type[little ? 3 : 0] = static_cast<char>(type[little ? 3 : 0] | 0x20);
  std::string sridInOrder(srid);
  // The SRID must follow the WKB's own byte order: 4326, stored as E6 10 00 00, becomes 00 00 10
  // E6 in a big-endian value.
  if (!little) sridInOrder = std::string(srid.rbegin(), srid.rend());
  return hex(wkb.substr(0, 1)) + hex(type) + hex(sridInOrder) + hex(wkb.substr(5));
}

}  // namespace

std::string backText(const PgColumnType& type, const PgTypeRule& rule, std::string_view value) {
  if (!type.enumLabels.empty()) {
    // The log gives an ENUM as its position counted from 1; 0 is MySQL's mark for an invalid value
    // and has no label.
    const unsigned long index = std::stoul(std::string(value));
    if (index == 0 || index > type.enumLabels.size())
      throw DbError(err::kTypeMismatch, "the ENUM value " + std::string(value) + " has no label on the source");
    return type.enumLabels[index - 1];
  }
  switch (rule.sent) {
    case SentAs::AtUtc: return std::string(value) + "+00";
    case SentAs::Microseconds: return std::string(value) + " microseconds";
    case SentAs::Wkb: return ewkbHex(value);
    case SentAs::JsonArray: {
      if (std::optional<std::string> text = jsonAsArrayText(value)) return *std::move(text);
      throw DbError(err::kTypeMismatch, "'" + std::string(value) + "' is no JSON array of an array's elements");
    }
    case SentAs::EpochDateTime:
      throw DbError(err::kTypeMismatch, "an interval kept as a datetime does not go back: " + std::string(value));
    default: break;
  }
  if (type.name == "bytea") return "\\x" + hex(value);
  return std::string(value);
}

}  // namespace qb::follow
