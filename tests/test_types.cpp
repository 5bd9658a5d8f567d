/*
 * Checks the text MapColumnType gives for a field described by type number, size, precision, scale
 * and counter flag. A single parameterised test serves all the groups of cases below: fieldOf
 * turns a case into a FieldInfo, and the test expects either the exact text or an overflow error.
 * The groups separate the rules, from the plain choice by type number through digits, fractional
 * seconds and doubled sizes to the counter flag, which replaces the type. No server is needed.
 */
#include <gtest/gtest.h>

#include <optional>
#include <ostream>

#include "convert/types.h"
#include "db/error.h"

namespace qb {
namespace {

// Being in an unnamed namespace keeps this type apart from the TypeCase of test_type_table.cpp,
// which has other fields. The two files must stay separate translation units.
struct TypeCase {
  DataTypeEnum type;
  int32_t size;
  uint8_t precision;
  uint8_t scale;
  // Has three states: a field may also leave open whether it is a counter, and then it is mapped
  // by its type, as with false.
  std::optional<bool> autoIncrement;
  const char* expected;  // nullptr: the overflow error
};

// Readable case names in test listings.
void PrintTo(const TypeCase& c, std::ostream* os) {
  *os << "type " << static_cast<int>(c.type) << " size " << c.size << " precision " << int(c.precision) << " scale " << int(c.scale)
      << " auto " << (c.autoIncrement ? (*c.autoIncrement ? "true" : "false") : "null") << " -> "
      << (c.expected ? c.expected : "overflow");
}

// Copies each input field as it is, so a case can describe combinations that no real column would
// have, such as a counter that is a timestamp.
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

// Adds nothing of its own; it ties the groups of cases below to the one test body.
class MapColumnTypeTest : public testing::TestWithParam<TypeCase> {};

TEST_P(MapColumnTypeTest, GivesTheTypeText) {
  const TypeCase& c = GetParam();
  if (c.expected) {
    EXPECT_EQ(MapColumnType(fieldOf(c)), c.expected);
    return;
  }
  // Caught by hand because the error number is checked too, which EXPECT_THROW does not allow.
  // FAIL returns from the test and is not itself caught here; an exception of another type passes
  // through and fails the test.
  try {
    MapColumnType(fieldOf(c));
    FAIL() << "no overflow";
  } catch (const DbError& e) {
    EXPECT_EQ(e.number(), err::kOverflow);
  }
}

constexpr std::optional<bool> kNull = std::nullopt;
// Stands for a precision or scale that the type does not have. It is a different input from 0,
// which is a real scale.
constexpr uint8_t kNA = kNotApplicable;

// Mostly one case for each type number, with the counter flag off. The two wide character types
// differ: adVarWChar doubles its size, 50 to 100, while adWChar keeps 50. Numbers without a rule
// of their own fall back to text, including negative ones and ones cast from plain integers.
INSTANTIATE_TEST_SUITE_P(
    ByTypeNumber, MapColumnTypeTest,
    testing::Values(
        TypeCase{adSmallInt, 2, 5, 0, false, "smallint"}, TypeCase{adSingle, 4, 7, kNA, false, "float"},
        TypeCase{adDouble, 8, 15, kNA, false, "double"}, TypeCase{adCurrency, 8, 19, 4, false, "numeric"},
        TypeCase{adDate, 8, 0, 0, false, "date"}, TypeCase{adBoolean, 2, kNA, kNA, false, "tinyint"},
        TypeCase{adDecimal, 19, 10, 2, false, "numeric"}, TypeCase{adTinyInt, 1, 3, 0, false, "smallint"},
        TypeCase{adUnsignedTinyInt, 1, 3, 0, false, "smallint"}, TypeCase{adUnsignedSmallInt, 2, 5, 0, false, "smallint"},
        TypeCase{adBigInt, 8, 19, 0, false, "bigint"}, TypeCase{adUnsignedBigInt, 8, 20, 0, false, "bigint"},
        TypeCase{adChar, 50, kNA, kNA, false, "char(50)"}, TypeCase{adWChar, 50, kNA, kNA, false, "char(50)"},
        TypeCase{adChar, -1, kNA, kNA, false, "char(-1)"}, TypeCase{adDBDate, 6, 10, 0, false, "date"},
        TypeCase{adVarChar, 50, kNA, kNA, false, "varchar(50)"}, TypeCase{adVarWChar, 50, kNA, kNA, false, "varchar(100)"},
        // Long and binary types take the widest MySQL types, so no value is cut.
        TypeCase{adLongVarChar, 2147483647, kNA, kNA, false, "longtext"},
        TypeCase{adLongVarWChar, 2147483647, kNA, kNA, false, "longtext"},
        TypeCase{adVarBinary, 8000, kNA, kNA, false, "longblob"}, TypeCase{adLongVarBinary, 2147483647, kNA, kNA, false, "longblob"},
        // Unlisted numbers, including the GUID and fixed binary types (128 adBinary, 139 adVarNumeric).
        TypeCase{adEmpty, 0, 0, 0, false, "text"}, TypeCase{DataTypeEnum(1), 0, 0, 0, false, "text"},
        TypeCase{adGUID, 16, kNA, kNA, false, "text"}, TypeCase{DataTypeEnum(128), 16, kNA, kNA, false, "text"},
        TypeCase{DataTypeEnum(139), 19, 10, 2, false, "text"}, TypeCase{DataTypeEnum(206), 0, 0, 0, false, "text"},
        TypeCase{DataTypeEnum(-5), 0, 0, 0, false, "text"}));

// With scale 0 the digits decide. Nine digits reach 999,999,999, below the integer limit of
// 2,147,483,647, but ten can reach 9,999,999,999, so adNumeric changes to decimal(10,0) there.
// adInteger is let through at ten digits because its values are 32-bit anyway; adUnsignedInt is
// not, as it can reach 4,294,967,295. A scale above 0 gives a decimal for all three types.
INSTANTIATE_TEST_SUITE_P(
    DecimalForm, MapColumnTypeTest,
    testing::Values(
        TypeCase{adNumeric, 19, 10, 2, false, "decimal(10,2)"},
        // Zero scale stays "integer" only while every value of the precision fits.
        TypeCase{adNumeric, 19, 9, 0, false, "integer"}, TypeCase{adNumeric, 19, 10, 0, false, "decimal(10,0)"},
        TypeCase{adNumeric, 19, 12, 0, false, "decimal(12,0)"},
        // All digits after the point: formerly "integer", which dropped every one of them.
        TypeCase{adNumeric, 19, 5, 5, false, "decimal(5,5)"}, TypeCase{adNumeric, 19, 65, 30, false, "decimal(65,30)"},
        TypeCase{adNumeric, 19, 10, kNA, false, "integer"}, TypeCase{adUnsignedInt, 4, 9, 0, false, "integer"},
        TypeCase{adUnsignedInt, 4, 10, 0, false, "decimal(10,0)"}, TypeCase{adUnsignedInt, 4, 10, 2, false, "decimal(10,2)"},
        // A 32-bit integer reports 10 digits; MySQL's integer holds all of its values.
        TypeCase{adInteger, 4, 10, 0, false, "integer"}, TypeCase{adInteger, 4, 12, 0, false, "decimal(12,0)"},
        TypeCase{adInteger, 4, 10, 2, false, "decimal(10,2)"}));

// The scale carries the number of fractional digits here. With 0 or no scale the parentheses are
// left out, and the precision, 8 or 26, does not appear in the text.
INSTANTIATE_TEST_SUITE_P(
    FractionalSeconds, MapColumnTypeTest,
    testing::Values(TypeCase{adDBTime, 6, 8, 0, false, "time"}, TypeCase{adDBTime, 6, 8, 1, false, "time(1)"},
                    TypeCase{adDBTime, 6, 8, 6, false, "time(6)"}, TypeCase{adDBTimeStamp, 16, 26, 0, false, "datetime"},
                    TypeCase{adDBTimeStamp, 16, 26, 3, false, "datetime(3)"}, TypeCase{adDBTimeStamp, 16, 26, 6, false, "datetime(6)"},
                    TypeCase{adDBTimeStamp, 16, 26, kNA, false, "datetime"}));

// Probes both ends of the 32-bit range around the doubling. 1073741823 * 2 = 2147483646 still
// fits, while 1073741824 * 2 = 2147483648 is one too many; on the negative side -1073741824 lands
// exactly on the lowest value and one less overflows. The size is checked even for a counter,
// whose text would not use it. adWChar is not doubled, so the largest size passes.
INSTANTIATE_TEST_SUITE_P(
    DoubledSize, MapColumnTypeTest,
    testing::Values(TypeCase{adVarWChar, 1073741823, kNA, kNA, false, "varchar(2147483646)"},
                    TypeCase{adVarWChar, -1073741824, kNA, kNA, false, "varchar(-2147483648)"},
                    TypeCase{adVarWChar, 1073741824, kNA, kNA, false, nullptr},
                    TypeCase{adVarWChar, -1073741825, kNA, kNA, false, nullptr},
                    TypeCase{adVarWChar, 2147483647, kNA, kNA, true, nullptr},
                    TypeCase{adWChar, 2147483647, kNA, kNA, false, "char(2147483647)"}));

// A set flag outweighs the type, size and digits: even a varchar or a timestamp becomes the bigint
// counter. The blank after UNIQUE belongs to the text and is compared. With the flag unset the
// ordinary type comes back.
INSTANTIATE_TEST_SUITE_P(
    AutoIncrement, MapColumnTypeTest,
    testing::Values(TypeCase{adInteger, 4, 10, 0, true, "bigint auto_increment UNIQUE "},
                    TypeCase{adBigInt, 8, 19, 0, true, "bigint auto_increment UNIQUE "},
                    TypeCase{adVarChar, 20, kNA, kNA, true, "bigint auto_increment UNIQUE "},
                    TypeCase{adNumeric, 19, 10, 2, true, "bigint auto_increment UNIQUE "},
                    TypeCase{adDBTimeStamp, 16, 26, 6, true, "bigint auto_increment UNIQUE "},
                    TypeCase{adInteger, 4, 10, 0, kNull, "integer"}, TypeCase{adVarChar, 20, kNA, kNA, kNull, "varchar(20)"}));

}  // namespace
}  // namespace qb
