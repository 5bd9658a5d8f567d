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
  Pointer,     // TEXT and BLOB: their length bytes and an 8-byte pointer, as listed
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
    {"tinytext", Size::Pointer, 9},    {"tinyblob", Size::Pointer, 9},    {"text", Size::Pointer, 10},
    {"blob", Size::Pointer, 10},       {"mediumtext", Size::Pointer, 11}, {"mediumblob", Size::Pointer, 11},
    {"longtext", Size::Pointer, 12},   {"longblob", Size::Pointer, 12},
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

// A column's most bytes, and whether they vary (a length is stored beside them).
struct ColumnShape {
  int64_t bytes = 12;
  bool varies = true;
  bool pointer = true;  // TEXT or BLOB
};

ColumnShape shapeOf(const std::string& typeText) {
  const std::string_view text(typeText);
  const std::string_view name = text.substr(0, std::min(text.find('('), text.find(' ')));
  const auto* row = std::find_if(std::begin(kSizes), std::end(kSizes), [&](const SizeRow& r) { return r.name == name; });
  if (row == std::end(kSizes)) return {};  // an unknown type is taken for the widest pointer
  const std::vector<int64_t> args = arguments(text);
  const int64_t n = args.empty() ? 0 : args[0];
  switch (row->size) {
    case Size::Fixed: return {row->bytes, false, false};
    // utf8mb4 characters take one to four bytes: InnoDB stores even char(n) with its length.
    case Size::Characters:
    case Size::VarChars: return {n * kBytesPerCharacter, true, false};
    case Size::Bytes: return {n, false, false};
    case Size::VarBytes: return {n, true, false};
    case Size::Decimal: {
      const int64_t precision = args.empty() ? 10 : args[0];
      const int64_t scale = args.size() > 1 ? args[1] : 0;
      return {digitsBytes(precision - scale) + digitsBytes(scale), false, false};
    }
    case Size::Fraction: return {row->bytes + (n + 1) / 2, false, false};
    case Size::Pointer: return {row->bytes, true, true};
  }
  return {};
}

int64_t columnBytes(const std::string& typeText) {
  const std::string_view text(typeText);
  const ColumnShape shape = shapeOf(typeText);
  // char(n) counts without length bytes at this level.
  if (shape.pointer || !shape.varies || text.starts_with("char(")) return shape.bytes;
  return shape.bytes + lengthBytes(shape.bytes);
}

// InnoDB (ROW_FORMAT=DYNAMIC): a column that can take more than 255 bytes may go to pages of its own,
// leaving a 20-byte reference and one length byte in the record.
constexpr int64_t kOffPageBytes = 21;
constexpr int64_t kRecordHeader = 5;
constexpr int64_t kTransactionColumns = 6 + 7;  // DB_TRX_ID, DB_ROLL_PTR
constexpr int64_t kRowId = 6;                    // DB_ROW_ID, without a key to cluster on

int64_t recordBytes(const std::string& typeText) {
  const ColumnShape shape = shapeOf(typeText);
  if (!shape.varies) return shape.bytes;
  if (shape.pointer || shape.bytes > 255) return kOffPageBytes;
  return shape.bytes + 1;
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

int64_t innodbRecordBytes(const std::vector<RowColumn>& columns, bool clusterKey) {
  int64_t total = kRecordHeader + kTransactionColumns + (clusterKey ? 0 : kRowId), nullable = 0;
  for (const RowColumn& c : columns) {
    total += recordBytes(c.typeText);
    nullable += c.nullable ? 1 : 0;
  }
  return total + (nullable + 7) / 8;
}

int64_t innodbRecordLimit(int64_t pageSize) {
  // Half of an empty page's free space, and never more than 16 KiB less one byte.
  constexpr int64_t kPageOverhead = 132, kLargestRecord = 16383;
  return std::min((pageSize - kPageOverhead) / 2, kLargestRecord);
}

}  // namespace qb
