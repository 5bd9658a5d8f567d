/*
 * Turns the bytes of MySQL and MariaDB binary log events into structs, with column values as text.
 * parseHeader checks an event's size, eventBody cuts out the part after the header, and the other
 * parsers read that body through a Reader, which throws MalformedEvent when a field runs past the
 * end. Row events do not carry their column types, so the table map must be parsed first and
 * handed to parseRows, which passes each row to a visitor. Nothing is remembered between calls:
 * matching a row event to its map by table id is the caller's task.
 */
#include "follow/binlog_events.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace qb::binlog {

namespace {

// The binary log's column types (include/field_types.h).
namespace t {
constexpr uint8_t kTiny = 1, kShort = 2, kLong = 3, kFloat = 4, kDouble = 5, kTimestamp = 7,
                  kLongLong = 8, kInt24 = 9, kDate = 10, kTime = 11, kDateTime = 12, kYear = 13, kNewDate = 14,
                  kVarchar = 15, kBit = 16, kTimestamp2 = 17, kDateTime2 = 18, kTime2 = 19, kJson = 245,
                  kNewDecimal = 246, kEnum = 247, kSet = 248, kTinyBlob = 249, kMediumBlob = 250, kLongBlob = 251,
                  kBlob = 252, kVarString = 253, kString = 254, kGeometry = 255;
}

constexpr size_t kMostColumns = 4096;  // MySQL's own limit is 4096 columns a table

// Bytes read front to back; every read checks what is left.
class Reader {
 public:
  // Holds a view and no copy, so the bytes must outlive the Reader and the views that take()
  // returns.
  explicit Reader(std::string_view bytes) : p_(bytes) {}
  size_t left() const { return p_.size(); }
  std::string_view take(size_t n, const char* what) {
    // Checked before anything is cut off, so a failed read consumes nothing. `what` names the
    // field in the error.
    if (n > p_.size()) throw MalformedEvent(std::string(what) + " runs past the event's end");
    std::string_view out = p_.substr(0, n);
    p_.remove_prefix(n);
    return out;
  }
  uint64_t le(size_t n, const char* what) {
    const std::string_view b = take(n, what);
    uint64_t v = 0;
    // The lowest byte comes first, so the loop runs from the last byte down: 34 12 gives 0x1234.
    // More than 8 bytes would push the upper ones out of the result.
    for (size_t i = n; i-- > 0;) v = v << 8 | static_cast<uint8_t>(b[i]);
    return v;
  }
  uint64_t be(size_t n, const char* what) {
    const std::string_view b = take(n, what);
    uint64_t v = 0;
    // The highest byte comes first: 34 12 gives 0x3412. Decimals, BIT values and the temporal
    // types with fractions are stored this way.
    for (size_t i = 0; i < n; ++i) v = v << 8 | static_cast<uint8_t>(b[i]);
    return v;
  }
  // A length-encoded integer.
  uint64_t packed(const char* what) {
    const uint8_t first = static_cast<uint8_t>(le(1, what));
    // A first byte below 0xfb is the number itself; otherwise it says how many bytes follow, so fc
    // 2c 01 is 300. 0xfb and 0xff introduce no length and are refused.
    if (first < 0xfb) return first;
    if (first == 0xfc) return le(2, what);
    if (first == 0xfd) return le(3, what);
    if (first == 0xfe) return le(8, what);
    throw MalformedEvent(std::string(what) + " is not a length");
  }
  std::string_view rest() { return take(p_.size(), "the rest"); }

 private:
  std::string_view p_;
};

// The lowest bit of each byte comes first: column 10 is bit 2 of byte 1. The bitmap must be long
// enough for i, as the index is not checked here.
bool bit(std::string_view bitmap, size_t i) { return (static_cast<uint8_t>(bitmap[i / 8]) >> (i % 8)) & 1; }

// Refuses a count before anything is sized by it, so a damaged event cannot ask for a huge
// allocation.
size_t countColumns(uint64_t n) {
  if (n == 0 || n > kMostColumns) throw MalformedEvent("a table of " + std::to_string(n) + " columns");
  return static_cast<size_t>(n);
}

std::string fraction(uint64_t micros, unsigned digits) {
  if (digits == 0) return "";
  if (digits > 6) throw MalformedEvent("a fraction of " + std::to_string(digits) + " digits");
  char b[16];
  std::snprintf(b, sizeof b, ".%06" PRIu64, micros % 1000000);
  // The microseconds are written in six digits and then cut: 120000 with 2 digits gives ".12". The
  // check on digits above keeps this within what was printed.
  return std::string(b, 1 + digits);
}

// The fraction of a second of a DATETIME2, TIMESTAMP2 or TIME2 with `fsp` digits, in microseconds.
uint64_t readFraction(Reader& r, unsigned fsp) {
  switch (fsp) {
    case 0: return 0;
    // Two digits share a byte, so an odd precision is stored like the next even one. With 3 digits
    // the two bytes hold 1230 for .123, and times 100 that makes 123000 microseconds.
    case 1: case 2: return r.be(1, "a fraction") * 10000;
    case 3: case 4: return r.be(2, "a fraction") * 100;
    case 5: case 6: return r.be(3, "a fraction");
    default: throw MalformedEvent("a fraction of " + std::to_string(fsp) + " digits");
  }
}

// The remainders only keep each part to its width, so that the text fits the buffer; no date is
// checked. A zero date comes out as 0000-00-00.
std::string dateText(unsigned year, unsigned month, unsigned day) {
  char b[16];
  std::snprintf(b, sizeof b, "%04u-%02u-%02u", year % 10000, month % 100, day % 100);
  return b;
}

// The hours are not cut to two digits, since a TIME can go beyond 99 hours.
std::string timeText(unsigned h, unsigned m, unsigned s) {
  char b[24];
  std::snprintf(b, sizeof b, "%02u:%02u:%02u", h, m % 100, s % 100);
  return b;
}

// MySQL's binary DECIMAL: groups of nine digits in four big-endian bytes, the leftover digits in
// fewer, the sign in the first bit, a negative number's bytes inverted.
std::string readDecimal(Reader& r, unsigned precision, unsigned scale) {
  // Indexed by the number of leftover digits: 1 or 2 digits take one byte, 3 or 4 two, and so on.
  static constexpr unsigned kBytes[] = {0, 1, 1, 2, 2, 3, 3, 4, 4, 4};
  if (precision == 0 || precision > 65 || scale > 30 || scale > precision)
    throw MalformedEvent("a DECIMAL(" + std::to_string(precision) + "," + std::to_string(scale) + ")");
  // A DECIMAL(14,4) has 10 digits before the point, one full group and 1 left over, and 4 after
  // it: 1 + 4 + 2 = 7 bytes.
  const unsigned intg = precision - scale, intg0 = intg / 9, intgx = intg % 9, frac0 = scale / 9, fracx = scale % 9;
  const size_t size = intg0 * 4 + kBytes[intgx] + frac0 * 4 + kBytes[fracx];
  // Copied because the sign handling changes the bytes. There is at least one, as the precision is
  // not 0.
  std::string bytes(r.take(size, "a DECIMAL"));
  const bool negative = !(static_cast<uint8_t>(bytes[0]) & 0x80);
  // The sign bit is flipped back before a negative number is inverted. In a DECIMAL(1,0), 0x81
  // becomes 01, which is 1; 0x7e becomes 0xfe and then 01, which is -1.
  bytes[0] = static_cast<char>(bytes[0] ^ 0x80);
  if (negative)
    for (char& c : bytes) c = static_cast<char>(~c);
  Reader d(bytes);
  std::string digits;
  const auto group = [&](unsigned n, unsigned width) {
    char b[16];
    // Padding to the full width keeps the zeros inside a number: a group of 42 is "000000042".
    std::snprintf(b, sizeof b, "%0*" PRIu64, static_cast<int>(width), d.be(n, "a DECIMAL"));
    digits += b;
  };
  if (intgx) group(kBytes[intgx], intgx);
  for (unsigned i = 0; i < intg0; ++i) group(4, 9);
  // Leading zeros are dropped before the point, leaving "0" when no other digit is there, as in a
  // DECIMAL(2,2). After the point every digit is kept, so 1.5 in a DECIMAL(5,2) reads "1.50".
  const size_t lead = digits.find_first_not_of('0');
  const std::string whole = lead == std::string::npos ? "0" : digits.substr(lead);
  digits.clear();
  for (unsigned i = 0; i < frac0; ++i) group(4, 9);
  if (fracx) group(kBytes[fracx], fracx);
  std::string out = (negative ? "-" : "") + whole;
  if (scale) out += "." + digits;
  return out;
}

std::string readTime2(Reader& r, unsigned fsp) {
  if (fsp > 6) throw MalformedEvent("a TIME of " + std::to_string(fsp) + " fractional digits");
  // The packed value of my_time_packed_from_binary: whole seconds in the high bits, the fraction below.
  constexpr int64_t kIntOffset = 0x800000, kOffset = 0x800000000000;
  int64_t packed = 0;
  if (fsp >= 5) {
    // With 5 or 6 digits the seconds and the fraction are one 6-byte number with a single offset,
    // so the borrowing done below is not needed.
    packed = static_cast<int64_t>(r.be(6, "a TIME")) - kOffset;
  } else {
    int64_t whole = static_cast<int64_t>(r.be(3, "a TIME")) - kIntOffset;
    int64_t frac = 0;
    if (fsp >= 3) {
      frac = static_cast<int64_t>(r.be(2, "a TIME"));
      if (whole < 0 && frac) ++whole, frac -= 0x10000;
      frac *= 100;
    } else if (fsp >= 1) {
      frac = static_cast<int64_t>(r.be(1, "a TIME"));
      // A negative time with a fraction has its whole part rounded down and the fraction wrapped
      // into its byte: -1.5 seconds in a TIME(2) arrives as -2 and 206. This makes them -1 and
      // -50, so that both parts have the same sign. The two-byte case above does the same.
      if (whole < 0 && frac) ++whole, frac -= 0x100;
      frac *= 10000;
    }
    packed = whole * (int64_t{1} << 24) + frac;
  }
  const bool negative = packed < 0;
  // The parts are taken from the magnitude, with the sign written in front, because shifting a
  // negative value would round it down and give wrong parts.
  const uint64_t a = negative ? static_cast<uint64_t>(-packed) : static_cast<uint64_t>(packed);
  const uint64_t hms = a >> 24, micros = a % (uint64_t{1} << 24);
  // Ten bits of hours, six of minutes and six of seconds: 10:20:30 is 10 * 4096 + 20 * 64 + 30 =
  // 42270.
  return (negative ? "-" : "") + timeText(static_cast<unsigned>((hms >> 12) % 1024), (hms >> 6) % 64, hms % 64) +
         fraction(micros, fsp);
}

std::string readDateTime2(Reader& r, unsigned fsp) {
  const int64_t whole = static_cast<int64_t>(r.be(5, "a DATETIME")) - 0x8000000000;
  const uint64_t micros = readFraction(r, fsp);
  if (whole < 0) throw MalformedEvent("a negative DATETIME");
  // The time takes the low 17 bits and the day the 5 above them. Year and month are one number in
  // base 13, as months run from 0 to 12: 2024-05 is 2024 * 13 + 5 = 26317.
  const uint64_t ymd = static_cast<uint64_t>(whole) >> 17, ym = ymd >> 5, hms = static_cast<uint64_t>(whole) % (1 << 17);
  return dateText(static_cast<unsigned>(ym / 13), ym % 13, ymd % 32) + " " +
         timeText(static_cast<unsigned>(hms >> 12), (hms >> 6) % 64, hms % 64) + fraction(micros, fsp);
}

// The text is in UTC whatever the time zone of the process or the server; a caller must read it as
// such.
std::string utcText(uint64_t seconds) {
  const time_t s = static_cast<time_t>(seconds);
  struct tm tm {};
  gmtime_r(&s, &tm);
  return dateText(static_cast<unsigned>(tm.tm_year + 1900), static_cast<unsigned>(tm.tm_mon + 1), static_cast<unsigned>(tm.tm_mday)) +
         " " + timeText(static_cast<unsigned>(tm.tm_hour), static_cast<unsigned>(tm.tm_min), static_cast<unsigned>(tm.tm_sec));
}

std::string integerText(uint64_t bits, size_t bytes, bool isUnsigned) {
  if (isUnsigned) return std::to_string(bits);
  // Moves the value's own sign bit to the top, so that the shift back fills in the sign: a
  // MEDIUMINT of 0xffffff is shifted by 40 and comes out as -1, while unsigned it is 16777215.
  const unsigned shift = static_cast<unsigned>(64 - 8 * bytes);
  return std::to_string(static_cast<int64_t>(bits << shift) >> shift);
}

template <class F>
std::string floatText(F value) {
  char b[40];
  // 9 digits for a float and 17 for a double are enough to read the same binary value back. The
  // price is a longer text: the float nearest 0.1 reads 0.100000001.
  std::snprintf(b, sizeof b, "%.*g", sizeof(F) == 4 ? 9 : 17, static_cast<double>(value));
  return b;
}

// One non-NULL value of a column.
std::string readValue(Reader& r, uint8_t type, uint16_t meta, bool isUnsigned) {
  // Each case must take exactly the bytes its value has, because the next column starts right
  // after them. That is why an unknown type throws and is not skipped. Bytes that make no sense
  // give a MalformedEvent, a type that cannot be handled a DbError.
  switch (type) {
    case t::kTiny: return integerText(r.le(1, "a TINYINT"), 1, isUnsigned);
    case t::kShort: return integerText(r.le(2, "a SMALLINT"), 2, isUnsigned);
    case t::kInt24: return integerText(r.le(3, "a MEDIUMINT"), 3, isUnsigned);
    case t::kLong: return integerText(r.le(4, "an INT"), 4, isUnsigned);
    case t::kLongLong: return integerText(r.le(8, "a BIGINT"), 8, isUnsigned);
    case t::kFloat: {
      const uint32_t bits = static_cast<uint32_t>(r.le(4, "a FLOAT"));
      float f;
      std::memcpy(&f, &bits, sizeof f);
      return floatText(f);
    }
    case t::kDouble: {
      const uint64_t bits = r.le(8, "a DOUBLE");
      double d;
      std::memcpy(&d, &bits, sizeof d);
      return floatText(d);
    }
    case t::kNewDecimal: return readDecimal(r, meta & 0xff, meta >> 8);
    case t::kYear: {
      const uint64_t y = r.le(1, "a YEAR");
      // A byte of 124 is 2024; 0 does not mean 1900 but the special year 0000.
      return y ? std::to_string(1900 + y) : "0000";
    }
    case t::kDate: case t::kNewDate: {
      const uint64_t v = r.le(3, "a DATE");
      // Five bits of day, four of month, and the year above them.
      return dateText(static_cast<unsigned>(v >> 9), (v >> 5) & 15, v & 31);
    }
    case t::kTime: {
      const uint64_t v = r.le(3, "a TIME");
      // The old types write the time as a decimal number: 123045 is 12:30:45. DATETIME below does
      // the same with fourteen digits.
      return timeText(static_cast<unsigned>(v / 10000), v / 100 % 100, v % 100);
    }
    case t::kDateTime: {
      const uint64_t v = r.le(8, "a DATETIME");
      const uint64_t d = v / 1000000, s = v % 1000000;
      return dateText(static_cast<unsigned>(d / 10000), d / 100 % 100, d % 100) + " " +
             timeText(static_cast<unsigned>(s / 10000), s / 100 % 100, s % 100);
    }
    case t::kTimestamp: return utcText(r.le(4, "a TIMESTAMP"));
    case t::kTimestamp2: {
      const uint64_t s = r.be(4, "a TIMESTAMP");
      return utcText(s) + fraction(readFraction(r, meta), meta);
    }
    case t::kDateTime2: return readDateTime2(r, meta);
    case t::kTime2: return readTime2(r, meta);
    case t::kVarchar: case t::kVarString: {
      // The metadata is the column's greatest length in bytes, not this value's. It decides
      // whether the length before each value takes one byte or two, even for a short value.
      const uint64_t n = r.le(meta < 256 ? 1 : 2, "a VARCHAR's length");
      return std::string(r.take(n, "a VARCHAR"));
    }
    case t::kBit: {
      // The high byte counts full bytes and the low byte the bits left over: a BIT(10) has 1 and
      // 2, so it takes 2 bytes and gives 10 characters of text, leading zeros included.
      const size_t bytes = (meta >> 8) + ((meta & 0xff) ? 1 : 0);
      const size_t bits = (meta >> 8) * 8 + (meta & 0xff);
      if (bytes > 8) throw MalformedEvent("a BIT of " + std::to_string(bytes) + " bytes");
      const uint64_t v = r.be(bytes, "a BIT");
      std::string text;
      for (size_t i = bits; i-- > 0;) text += (v >> i) & 1 ? '1' : '0';
      return text;
    }
    case t::kBlob: case t::kGeometry: case t::kJson: case t::kTinyBlob: case t::kMediumBlob: case t::kLongBlob: {
      // Here the metadata is the size of the length field, not a length: 2 means that two bytes of
      // length come before the data.
      if (meta < 1 || meta > 4) throw MalformedEvent("a BLOB with a length of " + std::to_string(meta) + " bytes");
      const uint64_t n = r.le(meta, "a BLOB's length");
      const std::string bytes(r.take(n, "a BLOB"));
      if (type == t::kJson)
        throw DbError(err::kTypeMismatch, "a JSON column in MySQL's binary form cannot be read back yet");
      return bytes;
    }
    case t::kString: case t::kEnum: case t::kSet: {
      // The real type in the first byte, the length in the second with two more bits folded into the first.
      uint8_t real = static_cast<uint8_t>(meta >> 8);
      size_t length = meta & 0xff;
      if ((real & 0x30) != 0x30) {
        // A CHAR can exceed 255 bytes, so bits 8 and 9 of its length are kept inverted in the type
        // byte. For 1020 bytes the metadata is 0xcefc: 0xce lacks both bits, which adds 0x300 to
        // 0xfc, and setting them again gives 0xfe, the type of a CHAR.
        length |= static_cast<size_t>(((real & 0x30) ^ 0x30) << 4);
        real |= 0x30;
      }
      // The log has only the number of an ENUM's member and, for a SET, one bit per member. Both
      // are returned as numbers; turning them into labels needs the column's definition.
      if (real == t::kEnum) {
        if (length != 1 && length != 2) throw MalformedEvent("an ENUM of " + std::to_string(length) + " bytes");
        return std::to_string(r.le(length, "an ENUM"));
      }
      if (real == t::kSet) {
        if (length == 0 || length > 8) throw MalformedEvent("a SET of " + std::to_string(length) + " bytes");
        return std::to_string(r.le(length, "a SET"));
      }
      const uint64_t n = r.le(length < 256 ? 1 : 2, "a CHAR's length");
      return std::string(r.take(n, "a CHAR"));
    }
    default:
      throw DbError(err::kTypeMismatch, "the binary log's column type " + std::to_string(type) + " cannot be read back");
  }
}

// The metadata bytes each type keeps in the table map.
uint16_t readMeta(Reader& r, uint8_t type) {
  // The metadata of all columns lies end to end, so a wrong size for one type would shift every
  // column after it. Types that have none take no bytes and get 0.
  switch (type) {
    case t::kFloat: case t::kDouble: case t::kBlob: case t::kGeometry: case t::kJson: case t::kTimestamp2:
    case t::kDateTime2: case t::kTime2: case t::kTinyBlob: case t::kMediumBlob: case t::kLongBlob:
      return static_cast<uint16_t>(r.le(1, "a column's metadata"));
    case t::kVarchar: case t::kVarString: case t::kBit:
      return static_cast<uint16_t>(r.le(2, "a column's metadata"));
    case t::kNewDecimal: {
      const uint16_t precision = static_cast<uint16_t>(r.le(1, "a DECIMAL's precision"));
      // Precision goes in the low byte and scale in the high one, as readValue takes them apart:
      // DECIMAL(10,2) becomes 0x020a.
      return static_cast<uint16_t>(precision | r.le(1, "a DECIMAL's scale") << 8);
    }
    case t::kString: case t::kEnum: case t::kSet:
      // Read with the high byte first, so that the real type ends up in the upper half where
      // readValue looks for it.
      return static_cast<uint16_t>(r.be(2, "a CHAR's metadata"));
    default: return 0;
  }
}

// Reads one row. `columns` tells which of the table's columns the row carries; the others take no
// bytes and stay marked as not present. That is different from NULL, where the column is present
// but has no value. A column beyond the end of unsignedColumns counts as signed.
RowImage readImage(Reader& r, const TableMap& map, std::string_view columns, size_t count,
                   const std::vector<bool>& unsignedColumns) {
  size_t presentCount = 0;
  for (size_t i = 0; i < count; ++i) presentCount += bit(columns, i);
  const std::string_view nulls = r.take((presentCount + 7) / 8, "a row's NULL bits");
  RowImage image;
  image.values.resize(count);
  image.present.assign(count, false);
  size_t n = 0;
  for (size_t i = 0; i < count; ++i) {
    if (!bit(columns, i)) continue;
    image.present[i] = true;
    // The NULL bits cover only the columns that are present, so they have their own counter: with
    // columns 0 and 2 sent, bit 1 belongs to column 2.
    if (!bit(nulls, n++))
      image.values[i] = readValue(r, map.types[i], map.meta[i], i < unsignedColumns.size() && unsignedColumns[i]);
  }
  return image;
}

}  // namespace

EventHeader parseHeader(std::string_view event) {
  Reader r(event);
  EventHeader h;
  h.timestamp = static_cast<uint32_t>(r.le(4, "the header"));
  h.type = static_cast<uint8_t>(r.le(1, "the header"));
  h.serverId = static_cast<uint32_t>(r.le(4, "the header"));
  h.size = static_cast<uint32_t>(r.le(4, "the header"));
  h.nextPosition = static_cast<uint32_t>(r.le(4, "the header"));
  h.flags = static_cast<uint16_t>(r.le(2, "the header"));
  // Both limits matter to eventBody: a size below the header's would wrap around in its
  // subtraction, and one above the bytes at hand would promise a body that is not all there.
  if (h.size < kHeaderBytes || h.size > event.size())
    throw MalformedEvent("an event of " + std::to_string(h.size) + " bytes in " + std::to_string(event.size()));
  return h;
}

// The result is a view into `event`, and the header must be the one parsed from it. Nothing is cut
// off the end: a checksum counted in the size stays in the body, and parseRows, which reads to the
// last byte, would take it for a row.
std::string_view eventBody(std::string_view event, const EventHeader& header) {
  return event.substr(kHeaderBytes, header.size - kHeaderBytes);
}

TableMap parseTableMap(std::string_view body) {
  Reader r(body);
  TableMap map;
  map.id = r.le(6, "the table id");
  r.take(2, "the flags");
  map.schema = std::string(r.take(r.le(1, "the schema's length"), "the schema"));
  r.take(1, "the schema's end");
  map.table = std::string(r.take(r.le(1, "the table's length"), "the table"));
  r.take(1, "the table's end");
  const size_t count = countColumns(r.packed("the column count"));
  const std::string_view types = r.take(count, "the column types");
  map.types.assign(types.begin(), types.end());
  // The metadata gets a Reader of its own, so a type that asks for too much fails there and does
  // not eat into the NULL bits. Anything after those bits is left unread.
  Reader meta(r.take(r.packed("the metadata's length"), "the metadata"));
  for (uint8_t type : map.types) map.meta.push_back(readMeta(meta, type));
  const std::string_view nulls = r.take((count + 7) / 8, "the NULL bits");
  for (size_t i = 0; i < count; ++i) map.nullable.push_back(bit(nulls, i));
  return map;
}

bool isRowsEvent(uint8_t type) {
  // The three ranges are tested apart because the numbers between them belong to other events.
  return (type >= ev::kWriteV1 && type <= ev::kDeleteV1) || (type >= ev::kWriteV2 && type <= ev::kDeleteV2) ||
         (type >= ev::kMariaWriteCompressed && type <= ev::kMariaDeleteCompressed);
}

// Lets a caller find the right table map before it calls parseRows, which needs one.
uint64_t rowsTableId(std::string_view body) { return Reader(body).le(6, "the table id"); }

// Calls `visit` for each row as it is read: an insert has no row before, a delete none after, an
// update both. The pointers are valid only during the call. If a later row is malformed, the
// earlier ones have already been visited, so the caller must be able to undo them. Only the number
// of columns is compared with the map, not the table id.
RowsEvent parseRows(uint8_t type, std::string_view body, const TableMap& map, const std::vector<bool>& unsignedColumns,
                    const RowVisitor& visit) {
  if (type >= ev::kMariaWriteCompressed && type <= ev::kMariaDeleteCompressed)
    throw DbError(err::kTypeMismatch, "compressed row events cannot be read back: set log_bin_compress=OFF");
  Reader r(body);
  RowsEvent rows;
  rows.tableId = r.le(6, "the table id");
  rows.endOfStatement = r.le(2, "the flags") & 1;
  const bool v2 = type >= ev::kWriteV2;
  if (v2) {
    const uint64_t extra = r.le(2, "the extra data's length");
    // The length counts its own two bytes, so less than 2 is impossible and would wrap around in
    // the subtraction below.
    if (extra < 2) throw MalformedEvent("extra data of " + std::to_string(extra) + " bytes");
    r.take(extra - 2, "the extra data");
  }
  const uint8_t base = v2 ? ev::kWriteV2 : ev::kWriteV1;
  // Within each version the insert, update and delete codes are consecutive, so the distance from
  // the first gives the kind.
  rows.kind = type == base ? RowsKind::Insert : type == base + 1 ? RowsKind::Update : RowsKind::Delete;
  const size_t count = countColumns(r.packed("the column count"));
  if (count != map.types.size())
    throw MalformedEvent("rows of " + std::to_string(count) + " columns for a table map of " + std::to_string(map.types.size()));
  const std::string_view first = r.take((count + 7) / 8, "the columns' bits");
  // Only an update has a second set of bits, for the row after the change, which may carry other
  // columns than the row before. Reading one for another kind would swallow the start of the first
  // row.
  const std::string_view second = rows.kind == RowsKind::Update ? r.take((count + 7) / 8, "the columns' bits") : first;
  while (r.left() > 0) {
    // A row of no columns takes no bytes: the rest would be read as such rows forever.
    if (first.find_first_not_of('\0') == std::string_view::npos)
      throw MalformedEvent("rows of no columns");
    if (rows.kind == RowsKind::Insert) {
      const RowImage after = readImage(r, map, first, count, unsignedColumns);
      visit(nullptr, &after);
    } else {
      const RowImage before = readImage(r, map, first, count, unsignedColumns);
      if (rows.kind == RowsKind::Update) {
        const RowImage after = readImage(r, map, second, count, unsignedColumns);
        visit(&before, &after);
      } else {
        visit(&before, nullptr);
      }
    }
  }
  return rows;
}

QueryEvent parseQuery(std::string_view body) {
  Reader r(body);
  r.take(8, "the thread and time");
  // The schema's length stands well ahead of its text, with the error code and the status
  // variables in between, so it is kept until those have been passed.
  const uint64_t schemaLength = r.le(1, "the schema's length");
  r.take(2, "the error code");
  const uint64_t statusLength = r.le(2, "the status variables' length");
  r.take(statusLength, "the status variables");
  QueryEvent q;
  q.schema = std::string(r.take(schemaLength, "the schema"));
  r.take(1, "the schema's end");
  // The statement has no length of its own and runs to the end of the body.
  q.query = std::string(r.rest());
  return q;
}

MariaGtid parseMariaGtid(std::string_view body) {
  Reader r(body);
  MariaGtid g;
  g.sequence = r.le(8, "the sequence number");
  g.domain = static_cast<uint32_t>(r.le(4, "the domain"));
  // Only the lowest flag is kept; whatever else the event holds is left unread.
  g.standalone = r.le(1, "the flags") & 1;
  return g;
}

Rotate parseRotate(std::string_view body) {
  Reader r(body);
  Rotate rotate;
  rotate.position = r.le(8, "the position");
  // The file name has no length or end mark, so all the remaining bytes are taken for it; the
  // check below refuses an empty name or one over 512 bytes.
  rotate.file = std::string(r.rest());
  if (rotate.file.empty() || rotate.file.size() > 512) throw MalformedEvent("a rotation to a file named in " + std::to_string(rotate.file.size()) + " bytes");
  return rotate;
}

}  // namespace qb::binlog
