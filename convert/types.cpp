#include "convert/types.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string_view>

#include "db/error.h"

namespace qb {

namespace {

// How a row's type text is completed from the column's metadata.
enum class Form {
  Fixed,              // the text as it stands
  Decimal,            // the text, or decimal(p,s) when the text cannot hold the values
  Sized,              // text(DefinedSize)
  DoubledSize,        // text(2 x DefinedSize)
  FractionalSeconds,  // the text, or text(p) for a NumericScale p of 1 to 6
};

struct TypeRow {
  DataTypeEnum type;
  Form form;
  std::string_view text;
  // Decimal form: the most digits an integer column of this type may report and stay "integer".
  // A 32-bit integer reports 10 digits and always fits MySQL's integer; any other decimal type is
  // kept "integer" only while every value of its precision fits.
  int integerDigits = 0;
};

constexpr TypeRow kTypeRows[] = {
    {adSmallInt, Form::Fixed, "smallint"},
    {adInteger, Form::Decimal, "integer", 10},
    {adSingle, Form::Fixed, "float"},
    {adDouble, Form::Fixed, "double"},
    {adCurrency, Form::Fixed, "numeric"},
    {adDate, Form::Fixed, "date"},
    {adBoolean, Form::Fixed, "tinyint"},
    {adDecimal, Form::Fixed, "numeric"},
    {adTinyInt, Form::Fixed, "smallint"},
    {adUnsignedTinyInt, Form::Fixed, "smallint"},
    {adUnsignedSmallInt, Form::Fixed, "smallint"},
    {adUnsignedInt, Form::Decimal, "integer", 9},
    {adBigInt, Form::Fixed, "bigint"},
    {adUnsignedBigInt, Form::Fixed, "bigint"},
    {adChar, Form::Sized, "char"},
    {adWChar, Form::Sized, "char"},
    {adNumeric, Form::Decimal, "integer", 9},
    {adDBDate, Form::Fixed, "date"},
    {adDBTime, Form::FractionalSeconds, "time"},
    {adDBTimeStamp, Form::FractionalSeconds, "datetime"},
    {adVarChar, Form::Sized, "varchar"},
    {adLongVarChar, Form::Fixed, "longtext"},
    {adVarWChar, Form::DoubledSize, "varchar"},
    {adLongVarWChar, Form::Fixed, "longtext"},
    {adVarBinary, Form::Fixed, "longblob"},
    {adLongVarBinary, Form::Fixed, "longblob"},
};

constexpr std::string_view kUnlistedType = "text";
constexpr std::string_view kAutoIncrementType = "bigint auto_increment UNIQUE ";
constexpr uint8_t kMaxFractionalSeconds = 6;

std::string withSize(std::string_view text, int64_t size) {
  return std::string(text) + "(" + std::to_string(size) + ")";
}

std::string completed(const TypeRow& row, const FieldInfo& field) {
  switch (row.form) {
    case Form::Fixed:
      return std::string(row.text);
    case Form::Decimal:
      if (field.numericScale == kNotApplicable ||
          (field.numericScale == 0 && field.precision <= row.integerDigits))
        return std::string(row.text);
      return "decimal(" + std::to_string(field.precision) + "," + std::to_string(field.numericScale) + ")";
    case Form::Sized:
      return withSize(row.text, field.definedSize);
    case Form::DoubledSize: {
      const int64_t doubled = 2 * static_cast<int64_t>(field.definedSize);
      if (doubled > std::numeric_limits<int32_t>::max() || doubled < std::numeric_limits<int32_t>::min())
        throw errorFor(err::kOverflow);
      return withSize(row.text, doubled);
    }
    case Form::FractionalSeconds:
      if (field.numericScale >= 1 && field.numericScale <= kMaxFractionalSeconds)
        return withSize(row.text, field.numericScale);
      return std::string(row.text);
  }
  return std::string(kUnlistedType);
}

}  // namespace

std::string MapColumnType(const FieldInfo& field) {
  const auto* row = std::find_if(std::begin(kTypeRows), std::end(kTypeRows),
                                 [&](const TypeRow& r) { return r.type == field.type; });
  std::string text = row == std::end(kTypeRows) ? std::string(kUnlistedType) : completed(*row, field);
  if (field.isAutoIncrement.value_or(false)) return std::string(kAutoIncrementType);
  return text;
}

}  // namespace qb
