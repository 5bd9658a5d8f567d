#include "convert/row_size.h"

#include <algorithm>
#include <string_view>

#include "convert/key_sizing.h"

namespace qb {

namespace {

enum class Size {
  Fixed,       // bytes as listed
  Characters,  // char(n): n characters
  VarChars,    // varchar(n): n characters and their length
  Bytes,       // binary(n)
  VarBytes,    // varbinary(n): n bytes and their length
  Decimal,     // decimal(p,s): nine digits in four bytes, the rest packed
  Fraction,    // bytes as listed, and more for fractional seconds
};

struct SizeRow {
  std::string_view name;
  Size size;
  int bytes;
};

// TEXT and BLOB types count their length bytes and an 8-byte pointer.
constexpr SizeRow kSizes[] = {
    {"tinyint", Size::Fixed, 1},     {"smallint", Size::Fixed, 2},    {"mediumint", Size::Fixed, 3},
    {"integer", Size::Fixed, 4},     {"int", Size::Fixed, 4},         {"bigint", Size::Fixed, 8},
    {"float", Size::Fixed, 4},       {"double", Size::Fixed, 8},      {"date", Size::Fixed, 3},
    {"year", Size::Fixed, 1},        {"time", Size::Fraction, 3},     {"datetime", Size::Fraction, 5},
    {"timestamp", Size::Fraction, 4}, {"char", Size::Characters, 0},  {"varchar", Size::VarChars, 0},
    {"binary", Size::Bytes, 0},      {"varbinary", Size::VarBytes, 0}, {"decimal", Size::Decimal, 0},
    {"tinytext", Size::Fixed, 9},    {"tinyblob", Size::Fixed, 9},    {"text", Size::Fixed, 10},
    {"blob", Size::Fixed, 10},       {"mediumtext", Size::Fixed, 11}, {"mediumblob", Size::Fixed, 11},
    {"longtext", Size::Fixed, 12},   {"longblob", Size::Fixed, 12},
};

constexpr int kDigitBytes[] = {0, 1, 1, 2, 2, 3, 3, 4, 4};

int64_t digitsBytes(int64_t digits) { return digits / 9 * 4 + kDigitBytes[digits % 9]; }

// The numbers between the parentheses of "name(a,b) ...", up to two.
std::vector<int64_t> arguments(std::string_view text) {
  std::vector<int64_t> out;
  const size_t open = text.find('(');
  if (open == std::string_view::npos) return out;
  int64_t n = 0;
  for (size_t i = open + 1; i < text.size() && text[i] != ')'; ++i) {
    if (text[i] == ',') {
      out.push_back(n);
      n = 0;
    } else if (text[i] >= '0' && text[i] <= '9') {
      n = n * 10 + (text[i] - '0');
    }
  }
  out.push_back(n);
  return out;
}

int64_t lengthBytes(int64_t maxBytes) { return maxBytes > 255 ? 2 : 1; }

int64_t columnBytes(const std::string& typeText) {
  const std::string_view text(typeText);
  const std::string_view name = text.substr(0, std::min(text.find('('), text.find(' ')));
  const auto* row = std::find_if(std::begin(kSizes), std::end(kSizes), [&](const SizeRow& r) { return r.name == name; });
  if (row == std::end(kSizes)) return 12;  // an unknown type is taken for the widest pointer
  const std::vector<int64_t> args = arguments(text);
  const int64_t n = args.empty() ? 0 : args[0];
  switch (row->size) {
    case Size::Fixed: return row->bytes;
    case Size::Characters: return n * kBytesPerCharacter;
    case Size::VarChars: return n * kBytesPerCharacter + lengthBytes(n * kBytesPerCharacter);
    case Size::Bytes: return n;
    case Size::VarBytes: return n + lengthBytes(n);
    case Size::Decimal: {
      const int64_t precision = args.empty() ? 10 : args[0];
      const int64_t scale = args.size() > 1 ? args[1] : 0;
      return digitsBytes(precision - scale) + digitsBytes(scale);
    }
    case Size::Fraction: return row->bytes + (n + 1) / 2;
  }
  return 12;
}

}  // namespace

int64_t rowBytes(const std::vector<RowColumn>& columns) {
  int64_t total = 0, nullable = 0;
  for (const RowColumn& c : columns) {
    total += columnBytes(c.typeText);
    nullable += c.nullable ? 1 : 0;
  }
  return total + (nullable + 7) / 8;
}

}  // namespace qb
