#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qb {

// The MySQL column types the conversion creates.
enum class MyBase : uint8_t {
  TinyInt, SmallInt, Integer, BigInt, Decimal, Float, Double,
  Date, Time, DateTime,
  Char, VarChar, Text, LongText,
  Binary, VarBinary, LongBlob,
  Enum,
  Json,  // MySQL 8's JSON; MariaDB's is LONGTEXT with a json_valid check
  // The spatial types, a blob each: the SRID's 4 bytes and the WKB.
  Geometry, Point, LineString, Polygon, MultiPoint, MultiLineString, MultiPolygon, GeometryCollection,
};

// utf8mb4 takes up to four bytes a character.
inline constexpr int kBytesPerCharacter = 4;

// MySQL's widest decimal: 65 digits, 30 of them after the point.
inline constexpr int kWidestDecimalPrecision = 65, kWidestDecimalScale = 30;

// A destination column type as a value: the script writes its text, the size rules read its fields.
struct MyType {
  MyBase base = MyBase::LongText;
  // Characters of Char and VarChar, bytes of Binary and VarBinary, fraction digits of Time and
  // DateTime (0: none).
  int64_t length = 0;
  int precision = 0;  // Decimal
  int scale = 0;      // Decimal
  bool isUnsigned = false;
  bool autoIncrement = false;  // the column takes its values from the table's counter
  // MySQL wants a counter column first in some key when the table is created: UNIQUE on the column
  // gives it one where the table creates none for it.
  bool counterKey = false;
  // An integer's display width: tinyint(1) is what MySQL's drivers read as a boolean. Changes
  // neither the values nor the bytes.
  int displayWidth = 0;
  // Char and VarChar in CHARACTER SET ascii (with its binary collation unless `collation` says): one
  // byte a character.
  bool ascii = false;
  // An ENUM's labels in their order.
  std::vector<std::string> labels;
  // A character column's own collation, where it compares otherwise than the table's; "" for none.
  std::string collation;
  // A spatial column's one spatial reference system, which the table script writes in the dialect's
  // attribute; none: each value keeps its own.
  std::optional<int> srid;

  static MyType of(MyBase base, int64_t length = 0) {
    MyType t;
    t.base = base;
    t.length = length;
    return t;
  }
  static MyType decimal(int precision, int scale) {
    MyType t = of(MyBase::Decimal);
    t.precision = precision;
    t.scale = scale;
    return t;
  }
  static MyType widestDecimal() { return decimal(kWidestDecimalPrecision, kWidestDecimalScale); }
  bool isWidestDecimal() const {
    return base == MyBase::Decimal && precision == kWidestDecimalPrecision && scale == kWidestDecimalScale;
  }
  // MySQL's own boolean.
  static MyType boolean() {
    MyType t = of(MyBase::TinyInt);
    t.displayWidth = 1;
    return t;
  }

  // The type as a column definition writes it: "varchar(20)", "datetime(6)", "decimal(10,2)".
  std::string text() const;

  bool isInteger() const;
  // Char, VarChar, Text, LongText: values are characters.
  bool isCharacter() const;
  // Text, LongText, LongBlob: kept apart from the row; a key takes only a prefix of them.
  bool isTextOrBlob() const;
  bool isSpatial() const { return base >= MyBase::Geometry; }
  // Char, VarChar, Binary, VarBinary: a declared length bounds the values.
  bool isBounded() const;
  // Bytes one unit of its length takes: 4 for characters, 1 for bytes.
  int unitBytes() const { return isCharacter() && !ascii ? kBytesPerCharacter : 1; }

  // The bytes MySQL counts against its 65,535-byte row for this column, null bit aside.
  int64_t rowBytes() const;
  // The bytes the column takes in an InnoDB record (ROW_FORMAT=DYNAMIC): a column that can pass 255
  // bytes by its off-page reference.
  int64_t recordBytes() const;
  // The bytes a key part of the whole column takes; none for TEXT and BLOB, indexed by a prefix only.
  std::optional<int64_t> keyBytes() const;

  bool operator==(const MyType&) const = default;
};

}  // namespace qb
