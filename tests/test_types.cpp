#include <gtest/gtest.h>

#include <optional>
#include <ostream>

#include "convert/types.h"
#include "db/error.h"

namespace qb {
namespace {

struct TypeCase {
  int type;
  int32_t size;
  uint8_t precision;
  uint8_t scale;
  std::optional<bool> autoIncrement;
  const char* expected;  // nullptr: the overflow error
};

// Readable case names in test listings.
void PrintTo(const TypeCase& c, std::ostream* os) {
  *os << "type " << c.type << " size " << c.size << " precision " << int(c.precision) << " scale " << int(c.scale)
      << " auto " << (c.autoIncrement ? (*c.autoIncrement ? "true" : "false") : "null") << " -> "
      << (c.expected ? c.expected : "overflow");
}

FieldInfo fieldOf(const TypeCase& c) {
  FieldInfo f;
  f.name = "c";
  f.type = c.type;
  f.definedSize = c.size;
  f.precision = c.precision;
  f.numericScale = c.scale;
  f.isAutoIncrement = c.autoIncrement;
  return f;
}

class MapColumnTypeTest : public testing::TestWithParam<TypeCase> {};

TEST_P(MapColumnTypeTest, GivesTheTypeText) {
  const TypeCase& c = GetParam();
  if (c.expected) {
    EXPECT_EQ(MapColumnType(fieldOf(c)), c.expected);
    return;
  }
  try {
    MapColumnType(fieldOf(c));
    FAIL() << "no overflow";
  } catch (const DbError& e) {
    EXPECT_EQ(e.number(), err::kOverflow);
  }
}

constexpr std::optional<bool> kNull = std::nullopt;

INSTANTIATE_TEST_SUITE_P(
    ByTypeNumber, MapColumnTypeTest,
    testing::Values(
        TypeCase{2, 2, 5, 0, false, "smallint"}, TypeCase{4, 4, 7, 255, false, "float"},
        TypeCase{5, 8, 15, 255, false, "double"}, TypeCase{6, 8, 19, 4, false, "numeric"},
        TypeCase{7, 8, 0, 0, false, "date"}, TypeCase{11, 2, 255, 255, false, "tinyint"},
        TypeCase{14, 19, 10, 2, false, "numeric"}, TypeCase{16, 1, 3, 0, false, "smallint"},
        TypeCase{17, 1, 3, 0, false, "smallint"}, TypeCase{18, 2, 5, 0, false, "smallint"},
        TypeCase{20, 8, 19, 0, false, "bigint"}, TypeCase{21, 8, 20, 0, false, "bigint"},
        TypeCase{129, 50, 255, 255, false, "char(50)"}, TypeCase{130, 50, 255, 255, false, "char(50)"},
        TypeCase{129, -1, 255, 255, false, "char(-1)"}, TypeCase{133, 6, 10, 0, false, "date"},
        TypeCase{200, 50, 255, 255, false, "varchar(50)"}, TypeCase{202, 50, 255, 255, false, "varchar(100)"},
        // Long and binary types take the widest MySQL types, so no value is cut.
        TypeCase{201, 2147483647, 255, 255, false, "longtext"},
        TypeCase{203, 2147483647, 255, 255, false, "longtext"},
        TypeCase{204, 8000, 255, 255, false, "longblob"}, TypeCase{205, 2147483647, 255, 255, false, "longblob"},
        // Unlisted numbers, including the GUID and fixed binary types.
        TypeCase{0, 0, 0, 0, false, "text"}, TypeCase{1, 0, 0, 0, false, "text"},
        TypeCase{72, 16, 255, 255, false, "text"}, TypeCase{128, 16, 255, 255, false, "text"},
        TypeCase{139, 19, 10, 2, false, "text"}, TypeCase{206, 0, 0, 0, false, "text"},
        TypeCase{-5, 0, 0, 0, false, "text"}));

INSTANTIATE_TEST_SUITE_P(
    DecimalForm, MapColumnTypeTest,
    testing::Values(
        TypeCase{131, 19, 10, 2, false, "decimal(10,2)"},
        // Zero scale stays "integer" only while every value of the precision fits.
        TypeCase{131, 19, 9, 0, false, "integer"}, TypeCase{131, 19, 10, 0, false, "decimal(10,0)"},
        TypeCase{131, 19, 12, 0, false, "decimal(12,0)"},
        // All digits after the point: formerly "integer", which dropped every one of them.
        TypeCase{131, 19, 5, 5, false, "decimal(5,5)"}, TypeCase{131, 19, 65, 30, false, "decimal(65,30)"},
        TypeCase{131, 19, 10, 255, false, "integer"}, TypeCase{19, 4, 9, 0, false, "integer"},
        TypeCase{19, 4, 10, 0, false, "decimal(10,0)"}, TypeCase{19, 4, 10, 2, false, "decimal(10,2)"},
        // A 32-bit integer reports 10 digits; MySQL's integer holds all of its values.
        TypeCase{3, 4, 10, 0, false, "integer"}, TypeCase{3, 4, 12, 0, false, "decimal(12,0)"},
        TypeCase{3, 4, 10, 2, false, "decimal(10,2)"}));

INSTANTIATE_TEST_SUITE_P(
    FractionalSeconds, MapColumnTypeTest,
    testing::Values(TypeCase{134, 6, 8, 0, false, "time"}, TypeCase{134, 6, 8, 1, false, "time(1)"},
                    TypeCase{134, 6, 8, 6, false, "time(6)"}, TypeCase{135, 16, 26, 0, false, "datetime"},
                    TypeCase{135, 16, 26, 3, false, "datetime(3)"}, TypeCase{135, 16, 26, 6, false, "datetime(6)"},
                    TypeCase{135, 16, 26, 255, false, "datetime"}));

INSTANTIATE_TEST_SUITE_P(
    DoubledSize, MapColumnTypeTest,
    testing::Values(TypeCase{202, 1073741823, 255, 255, false, "varchar(2147483646)"},
                    TypeCase{202, -1073741824, 255, 255, false, "varchar(-2147483648)"},
                    TypeCase{202, 1073741824, 255, 255, false, nullptr},
                    TypeCase{202, -1073741825, 255, 255, false, nullptr},
                    TypeCase{202, 2147483647, 255, 255, true, nullptr},
                    TypeCase{130, 2147483647, 255, 255, false, "char(2147483647)"}));

INSTANTIATE_TEST_SUITE_P(
    AutoIncrement, MapColumnTypeTest,
    testing::Values(TypeCase{3, 4, 10, 0, true, "bigint auto_increment UNIQUE "},
                    TypeCase{20, 8, 19, 0, true, "bigint auto_increment UNIQUE "},
                    TypeCase{200, 20, 255, 255, true, "bigint auto_increment UNIQUE "},
                    TypeCase{131, 19, 10, 2, true, "bigint auto_increment UNIQUE "},
                    TypeCase{135, 16, 26, 6, true, "bigint auto_increment UNIQUE "},
                    TypeCase{3, 4, 10, 0, kNull, "integer"}, TypeCase{200, 20, 255, 255, kNull, "varchar(20)"}));

}  // namespace
}  // namespace qb
