#include "types/my_type.h"

#include <algorithm>
#include <iterator>
#include <string_view>

namespace qb {

namespace {

// How a type's bytes follow from its length.
enum class Size {
  Fixed,     // bytes as listed
  Fraction,  // bytes as listed and (digits + 1) / 2 more for fractional seconds
  Decimal,   // nine digits in four bytes, the rest packed
  Chars,     // char(n): n characters
  VarChars,  // varchar(n): n characters and their length bytes
  Bytes,     // binary(n)
  VarBytes,  // varbinary(n): n bytes and their length bytes
  Pointer,   // TEXT and BLOB: their length bytes and an 8-byte pointer, as listed
  Labels,    // ENUM: the label's number, in one byte up to 255 labels, else two
};

struct BaseRow {
  MyBase base;
  std::string_view name;
  Size size;
  int bytes;
};

// InnoDB's stored sizes.
constexpr BaseRow kBases[] = {
    {MyBase::TinyInt, "tinyint", Size::Fixed, 1},      {MyBase::SmallInt, "smallint", Size::Fixed, 2},
    {MyBase::Integer, "integer", Size::Fixed, 4},      {MyBase::BigInt, "bigint", Size::Fixed, 8},
    {MyBase::Decimal, "decimal", Size::Decimal, 0},    {MyBase::Float, "float", Size::Fixed, 4},
    {MyBase::Double, "double", Size::Fixed, 8},        {MyBase::Date, "date", Size::Fixed, 3},
    {MyBase::Time, "time", Size::Fraction, 3},         {MyBase::DateTime, "datetime", Size::Fraction, 5},
    {MyBase::Char, "char", Size::Chars, 0},            {MyBase::VarChar, "varchar", Size::VarChars, 0},
    {MyBase::Text, "text", Size::Pointer, 10},         {MyBase::LongText, "longtext", Size::Pointer, 12},
    {MyBase::Binary, "binary", Size::Bytes, 0},        {MyBase::VarBinary, "varbinary", Size::VarBytes, 0},
    {MyBase::LongBlob, "longblob", Size::Pointer, 12},
    {MyBase::Enum, "enum", Size::Labels, 1},          {MyBase::Json, "json", Size::Pointer, 12},
    {MyBase::Geometry, "geometry", Size::Pointer, 12}, {MyBase::Point, "point", Size::Pointer, 12},
    {MyBase::LineString, "linestring", Size::Pointer, 12}, {MyBase::Polygon, "polygon", Size::Pointer, 12},
    {MyBase::MultiPoint, "multipoint", Size::Pointer, 12}, {MyBase::MultiLineString, "multilinestring", Size::Pointer, 12},
    {MyBase::MultiPolygon, "multipolygon", Size::Pointer, 12},
    {MyBase::GeometryCollection, "geometrycollection", Size::Pointer, 12},
};

const BaseRow& rowOf(MyBase base) {
  return *std::find_if(std::begin(kBases), std::end(kBases), [base](const BaseRow& r) { return r.base == base; });
}

constexpr int kDigitBytes[] = {0, 1, 1, 2, 2, 3, 3, 4, 4};

int64_t digitsBytes(int64_t digits) { return digits / 9 * 4 + kDigitBytes[digits % 9]; }

int64_t lengthBytes(int64_t maxBytes) { return maxBytes > 255 ? 2 : 1; }

// The most bytes of the value itself, and whether they vary (a length is stored beside them).
struct Shape {
  int64_t bytes;
  bool varies;
  bool pointer;
};

Shape shapeOf(const MyType& t) {
  const BaseRow& row = rowOf(t.base);
  switch (row.size) {
    case Size::Fixed: return {row.bytes, false, false};
    case Size::Fraction: return {row.bytes + (t.length + 1) / 2, false, false};
    case Size::Decimal: return {digitsBytes(t.precision - t.scale) + digitsBytes(t.scale), false, false};
    // utf8mb4 characters take one to four bytes: InnoDB stores even char(n) with its length.
    case Size::Chars:
    case Size::VarChars: return {t.length * t.unitBytes(), true, false};
    case Size::Bytes: return {t.length, false, false};
    case Size::VarBytes: return {t.length, true, false};
    case Size::Pointer: return {row.bytes, true, true};
    case Size::Labels: return {t.labels.size() > 255 ? 2 : 1, false, false};
  }
  return {row.bytes, true, true};
}

// InnoDB (ROW_FORMAT=DYNAMIC): a column that can take more than 255 bytes may go to pages of its own,
// leaving a 20-byte reference and one length byte in the record.
constexpr int64_t kOffPageBytes = 21;

}  // namespace

std::string MyType::text() const {
  if (autoIncrement) return std::string(rowOf(base).name) + (counterKey ? " auto_increment UNIQUE " : " auto_increment");
  std::string out(rowOf(base).name);
  switch (rowOf(base).size) {
    case Size::Fraction:
      if (length > 0) out += "(" + std::to_string(length) + ")";
      break;
    case Size::Decimal: out += "(" + std::to_string(precision) + "," + std::to_string(scale) + ")"; break;
    case Size::Chars:
    case Size::VarChars:
    case Size::Bytes:
    case Size::VarBytes: out += "(" + std::to_string(length) + ")"; break;
    case Size::Fixed:
      if (displayWidth > 0) out += "(" + std::to_string(displayWidth) + ")";
      break;
    case Size::Pointer: break;
    case Size::Labels: {
      // The session reads backslashes as escapes.
      std::string list;
      for (const std::string& label : labels) {
        list += list.empty() ? "'" : ",'";
        for (char c : label) list += c == '\'' ? "''" : c == '\\' ? "\\\\" : std::string(1, c);
        list += "'";
      }
      out += "(" + list + ")";
      break;
    }
  }
  if (ascii) out += " CHARACTER SET ascii COLLATE " + (collation.empty() ? std::string("ascii_bin") : collation);
  else if (!collation.empty() && isCharacter()) out += " COLLATE " + collation;
  return isUnsigned ? out + " unsigned" : out;
}

bool MyType::isInteger() const {
  return base == MyBase::TinyInt || base == MyBase::SmallInt || base == MyBase::Integer || base == MyBase::BigInt;
}

bool MyType::isCharacter() const {
  return base == MyBase::Char || base == MyBase::VarChar || base == MyBase::Text || base == MyBase::LongText;
}

bool MyType::isTextOrBlob() const { return rowOf(base).size == Size::Pointer; }

bool MyType::isBounded() const {
  return base == MyBase::Char || base == MyBase::VarChar || base == MyBase::Binary || base == MyBase::VarBinary;
}

int64_t MyType::rowBytes() const {
  const Shape shape = shapeOf(*this);
  // char(n) counts without length bytes at this level.
  if (shape.pointer || !shape.varies || base == MyBase::Char) return shape.bytes;
  return shape.bytes + lengthBytes(shape.bytes);
}

int64_t MyType::recordBytes() const {
  const Shape shape = shapeOf(*this);
  if (!shape.varies) return shape.bytes;
  if (shape.pointer || shape.bytes > 255) return kOffPageBytes;
  return shape.bytes + 1;
}

std::optional<int64_t> MyType::keyBytes() const {
  if (isTextOrBlob()) return std::nullopt;
  if (isBounded()) return length * unitBytes();
  return shapeOf(*this).bytes;
}

}  // namespace qb
