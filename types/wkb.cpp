/*
 * Turns a geometry's hex-encoded EWKB into the hex of MySQL's form: a four-byte SRID, then plain
 * WKB, all little-endian. One pass does both reading and writing: a geometry's header is read,
 * checked and written again, then its counts and coordinates follow, with collections handled by
 * recursion. The read position, current byte order and output are shared by the whole recursion,
 * so reads must happen in input order. Refused input leaves by exception, and no partial result is
 * returned.
 */
#include "types/wkb.h"

#include <cstdint>

#include "db/error.h"
#include "types/value_form.h"

namespace qb {

namespace {

constexpr uint32_t kZFlag = 0x80000000, kMFlag = 0x40000000, kSridFlag = 0x20000000;
constexpr uint32_t kPoint = 1, kLineString = 2, kPolygon = 3, kCollection = 7;
constexpr int kMaxDepth = 32;  // collections within collections
constexpr size_t kPointBytes = 16;

ValueRefused malformed() { return ValueRefused(err::kTypeMismatch, "the source sent a geometry in an unexpected form"); }

int nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads the input's bytes and writes them again in little-endian order, as hex digits.
class Rewriter {
 public:
  explicit Rewriter(std::string_view hex) : hex_(hex) {
    if (hex.size() % 2 != 0) throw malformed();
    // Room for the prefix, the input's digits and the eight digits of an SRID the input may lack.
    out_.reserve(2 + 8 + hex.size());
    out_ = "\\x";
  }

  std::string take() {
    // Digits left over after the outermost geometry are refused too.
    if (pos_ != hex_.size()) throw malformed();
    return std::move(out_);
  }

  // A point with SRID 4326 starts 01 01000020 e6100000; it leaves as e6100000 01 01000000, its
  // coordinates following.
  void geometry(int depth, bool top) {
    if (depth > kMaxDepth) throw malformed();
    const int order = byte();
    if (order != 0 && order != 1) throw malformed();
    // A nested header overwrites this without restoring it: a parent has read its own count before
    // its parts begin.
    little_ = order == 1;
    uint32_t type = word();
    // Both spellings of extra dimensions are caught: the flag bits, and ISO numbers such as 1001
    // for a point with Z.
    if (type & (kZFlag | kMFlag) || (type & 0xFFFF) >= 1000)
      throw ValueRefused(err::kOverflow, "Z or M coordinates: MySQL's geometries have two dimensions");
    if (type & kSridFlag) {
      const uint32_t srid = word();
      if (!top) throw malformed();
      srid_ = srid;
    }
    type &= ~kSridFlag;
    if (type == 0 || type > kCollection)
      throw ValueRefused(err::kOverflow, "a curve or a surface of triangles: MySQL's geometries have none");
    // MySQL's SRID comes first; PostGIS's only in the outermost header.
    if (top) putWord(srid_);
    putByte(1);
    putWord(type);
    switch (type) {
      case kPoint: points(1); break;
      case kLineString: points(count(kPointBytes)); break;
      case kPolygon:
        for (uint32_t rings = count(4); rings > 0; --rings) points(count(kPointBytes));
        break;
      default:
        // MULTIPOINT, MULTILINESTRING, MULTIPOLYGON and GEOMETRYCOLLECTION: their parts, each with
        // a header of its own and perhaps another byte order.
        for (uint32_t parts = count(5); parts > 0; --parts) geometry(depth + 1, false);
        break;
    }
  }

 private:
  int byte() {
    if (hex_.size() - pos_ < 2) throw malformed();
    const int hi = nibble(hex_[pos_]), lo = nibble(hex_[pos_ + 1]);
    if (hi < 0 || lo < 0) throw malformed();
    pos_ += 2;
    return hi * 16 + lo;
  }

  uint32_t word() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      // Unsigned before the shift: a byte of 128 or more moved up 24 bits would not fit an int.
      const uint32_t b = static_cast<uint32_t>(byte());
      v |= little_ ? b << (8 * i) : b << (8 * (3 - i));
    }
    return v;
  }

  // A count of parts each at least `minBytes` long: more than the input holds is malformed.
  uint32_t count(size_t minBytes) {
    const uint32_t n = word();
    // With 40 digits left there are 20 bytes, room for one 16-byte point, so a count of 2 is
    // refused before any loop runs on it.
    if (n > (hex_.size() - pos_) / 2 / minBytes) throw malformed();
    putWord(n);
    return n;
  }

  void points(uint32_t n) {
    for (uint32_t i = 0; i < 2 * n; ++i) {
      unsigned char b[8];
      for (unsigned char& x : b) x = static_cast<unsigned char>(byte());
      // Coordinates are reordered as raw bytes, never converted to a number, so their exact bits
      // survive.
      for (int k = 0; k < 8; ++k) putByte(little_ ? b[k] : b[7 - k]);
    }
  }

  void putByte(unsigned b) {
    static constexpr char kDigits[] = "0123456789abcdef";
    out_.push_back(kDigits[(b >> 4) & 0xF]);
    out_.push_back(kDigits[b & 0xF]);
  }

  void putWord(uint32_t v) {
    for (int i = 0; i < 4; ++i) putByte((v >> (8 * i)) & 0xFF);
  }

  std::string_view hex_;
  size_t pos_ = 0;
  bool little_ = true;
  uint32_t srid_ = 0;
  std::string out_;
};

}  // namespace

std::string mysqlGeometryHex(std::string_view ewkbHex) {
  Rewriter rewriter(ewkbHex);
  rewriter.geometry(0, true);
  return rewriter.take();
}

}  // namespace qb
