#include "db/columns.h"

#include "db/pg_types.h"

#include <algorithm>
#include <limits>

namespace qb {

namespace {

// How the reported sizes follow from the column's type modifier.
enum class Sizing {
  Fixed,      // as in the row
  Character,  // length from the modifier; unbounded or over 255 is long text
  Numeric,    // precision and scale from the modifier
  Seconds,    // fractional-second digits from the modifier, 6 when not given
};

struct PgTypeRow {
  uint32_t oid;
  DataTypeEnum type;
  int32_t definedSize;
  uint8_t precision;
  uint8_t numericScale;
  Sizing sizing = Sizing::Fixed;
};

constexpr int32_t kLongSize = std::numeric_limits<int32_t>::max();
constexpr int kMaxShortLength = 255;
constexpr int kMaxDecimalPrecision = 65, kMaxDecimalScale = 30;
constexpr int kDefaultSecondsDigits = 6;
constexpr int kVarHeader = 4;  // typmods of character and numeric types count the varlena header

constexpr PgTypeRow kPgTypes[] = {
    {pgtype::kBool, adBoolean, 2, kNotApplicable, kNotApplicable},
    {pgtype::kBytea, adLongVarBinary, kLongSize, kNotApplicable, kNotApplicable},
    {pgtype::kChar, adChar, 1, kNotApplicable, kNotApplicable},
    {pgtype::kName, adVarChar, 63, kNotApplicable, kNotApplicable},
    {pgtype::kInt8, adBigInt, 8, 19, 0},
    {pgtype::kInt2, adSmallInt, 2, 5, 0},
    {pgtype::kInt4, adInteger, 4, 10, 0},
    {pgtype::kText, adLongVarChar, kLongSize, kNotApplicable, kNotApplicable},
    {pgtype::kOid, adBigInt, 8, 19, 0},
    {pgtype::kCidr, adVarChar, 50, kNotApplicable, kNotApplicable},
    {pgtype::kFloat4, adSingle, 4, 7, kNotApplicable},
    {pgtype::kFloat8, adDouble, 8, 15, kNotApplicable},
    // A 64-bit count of cents: 17 digits before the point and 2 after, every value exact.
    {pgtype::kMoney, adNumeric, 19, 19, 2},
    {pgtype::kMacaddr, adVarChar, 17, kNotApplicable, kNotApplicable},
    {pgtype::kInet, adVarChar, 50, kNotApplicable, kNotApplicable},
    {pgtype::kBpchar, adChar, 0, kNotApplicable, kNotApplicable, Sizing::Character},
    {pgtype::kVarchar, adVarChar, 0, kNotApplicable, kNotApplicable, Sizing::Character},
    {pgtype::kDate, adDBDate, 6, 10, 0},
    {pgtype::kTime, adDBTime, 6, 8, 0, Sizing::Seconds},
    {pgtype::kTimestamp, adDBTimeStamp, 16, 26, 0, Sizing::Seconds},
    {pgtype::kTimestamptz, adDBTimeStamp, 16, 26, 0, Sizing::Seconds},
    {pgtype::kInterval, adVarChar, 255, kNotApplicable, kNotApplicable},
    {pgtype::kTimetz, adVarChar, 255, kNotApplicable, kNotApplicable},
    {pgtype::kNumeric, adNumeric, 19, 0, 0, Sizing::Numeric},
    {pgtype::kUuid, adGUID, 16, kNotApplicable, kNotApplicable},
};

constexpr PgTypeRow kEnumType{0, adVarChar, 255, kNotApplicable, kNotApplicable};
// json, xml, arrays, ranges, geometric and bit-string types, and every type not listed: their text form.
constexpr PgTypeRow kLongText{0, adLongVarChar, kLongSize, kNotApplicable, kNotApplicable};

const PgTypeRow& typeRow(uint32_t oid, char typtype, char category) {
  if (category == 'A') return kLongText;
  if (typtype == 'e') return kEnumType;
  const auto* row = std::find_if(std::begin(kPgTypes), std::end(kPgTypes),
                                 [&](const PgTypeRow& r) { return r.oid == oid; });
  return row == std::end(kPgTypes) ? kLongText : *row;
}

void applySizing(FieldInfo& f, Sizing sizing, int typmod) {
  switch (sizing) {
    case Sizing::Fixed:
      break;
    case Sizing::Character: {
      const int length = typmod >= kVarHeader ? typmod - kVarHeader : -1;
      if (length < 0 || length > kMaxShortLength) {
        f.type = kLongText.type;
        f.definedSize = kLongText.definedSize;
      } else {
        f.definedSize = length;
      }
      break;
    }
    case Sizing::Numeric: {
      int precision = kMaxDecimalPrecision, scale = kMaxDecimalScale;
      if (typmod >= kVarHeader) {
        const int packed = typmod - kVarHeader;
        precision = (packed >> 16) & 0xffff;
        scale = ((packed & 0x7ff) ^ 1024) - 1024;  // 11-bit signed: numeric(5,-2) is allowed
        // A negative scale rounds to tens, hundreds, ...: those digits are whole digits on MySQL.
        if (scale < 0) {
          precision -= scale;
          scale = 0;
        }
        precision = std::max(precision, scale);
        // Beyond MySQL's decimal: as wide as it goes, like an unconstrained numeric.
        if (precision > kMaxDecimalPrecision || scale > kMaxDecimalScale) {
          precision = kMaxDecimalPrecision;
          scale = kMaxDecimalScale;
        }
      }
      f.precision = static_cast<uint8_t>(precision);
      f.numericScale = static_cast<uint8_t>(scale);
      break;
    }
    case Sizing::Seconds:
      f.numericScale = static_cast<uint8_t>(typmod >= 0 ? typmod : kDefaultSecondsDigits);
      break;
  }
}

}  // namespace

FieldInfo describeColumn(const CatalogueColumn& column) {
  const PgTypeRow& row = typeRow(column.baseTypeOid, column.typtype, column.category);
  FieldInfo f;
  f.name = column.name;
  f.type = row.type;
  f.definedSize = row.definedSize;
  f.precision = row.precision;
  f.numericScale = row.numericScale;
  applySizing(f, row.sizing, column.typmod);
  f.attributes = column.notNull ? 0 : adFldIsNullable;
  const bool integer = column.baseTypeOid == pgtype::kInt4 || column.baseTypeOid == pgtype::kInt8;
  f.isAutoIncrement = integer && (column.identity || (column.notNull && column.serialDefault));
  f.baseTypeOid = column.baseTypeOid;
  f.pgTypeName = column.shown;
  return f;
}

}  // namespace qb
