/*
 * Turns rows of PostgreSQL's COPY text into input for MySQL: LOAD DATA lines, parenthesised INSERT
 * rows or length-prefixed values to bind. The three encoders share forEachField, which splits a
 * row at its tabs, checks the field count and each value, and hands the fields on still escaped.
 * decodeCopyText then resolves text and byteaDigits validates hex. Splitting comes before decoding
 * because a tab inside a value arrives escaped. The encoders append to out and never clear it.
 */
#include "copy/encoders.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "copy/errors.h"

namespace qb {

namespace {

// Compared with the field before decoding. A text value of the same two characters arrives with
// its backslash doubled, so it is not taken for NULL.
constexpr std::string_view kNull = "\\N";
// MySQL's widest decimal scale.
constexpr size_t kMaxDecimals = 30;
// bytea in hex output, as COPY writes it: the backslash of "\x" doubled.
constexpr std::string_view kByteaPrefix = "\\\\x";

// One lookup both tests and converts a digit: 'a' and 'A' give 10, and a character that is no hex
// digit gives -1.
constexpr std::array<int8_t, 256> kHexValue = [] {
  std::array<int8_t, 256> t{};
  t.fill(-1);
  for (int i = 0; i < 10; ++i) t['0' + i] = static_cast<int8_t>(i);
  for (int i = 0; i < 6; ++i) t['a' + i] = t['A' + i] = static_cast<int8_t>(10 + i);
  return t;
}();

// Where char is signed, a byte above 127 would give a negative index without the cast.
int hexValue(char c) { return kHexValue[static_cast<unsigned char>(c)]; }

// The escape that starts at p (*p is a backslash): sets the byte it stands for, returns its length.
size_t decodeEscape(const char* p, const char* end, unsigned char& byte) {
  // A backslash with nothing after it stands for itself.
  if (p + 1 == end) {
    byte = '\\';
    return 1;
  }
  const char c = p[1];
  switch (c) {
    case 'b': byte = '\b'; return 2;
    case 'f': byte = '\f'; return 2;
    case 'n': byte = '\n'; return 2;
    case 'r': byte = '\r'; return 2;
    case 't': byte = '\t'; return 2;
    case 'v': byte = '\v'; return 2;
    case 'x': {
      // At most two hex digits follow the x: "\x41" gives 4 * 16 + 1 = 65, the letter A. With no
      // digit after it the escape is just the letter x.
      size_t n = 2;
      int value = 0;
      while (n < 4 && p + n < end && hexValue(p[n]) >= 0) value = value * 16 + hexValue(p[n++]);
      byte = n == 2 ? 'x' : static_cast<unsigned char>(value);
      return n;
    }
    default:
      if (c >= '0' && c <= '7') {
        // Up to three octal digits: "\101" gives 65. The cast keeps the low 8 bits, so "\777",
        // which is 511, becomes 255.
        size_t n = 1;
        int value = 0;
        while (n < 4 && p + n < end && p[n] >= '0' && p[n] <= '7') value = value * 8 + (p[n++] - '0');
        byte = static_cast<unsigned char>(value);
        return n;
      }
      // Any other character stands for itself, which is how a doubled backslash becomes one.
      byte = static_cast<unsigned char>(c);
      return 2;
  }
}

// An unescaped tab or line feed would end the field or the line, and a backslash would start an
// escape. Bytes outside this list go out as they are, among them the vertical tab and form feed.
void putLoadDataByte(std::string& out, unsigned char b) {
  switch (b) {
    case '\0': out.append("\\0", 2); break;
    case '\t': out.append("\\t", 2); break;
    case '\n': out.append("\\n", 2); break;
    case '\r': out.append("\\r", 2); break;
    case '\\': out.append("\\\\", 2); break;
    case 0x1A: out.append("\\Z", 2); break;
    default: out.push_back(static_cast<char>(b));
  }
}

}  // namespace

void appendLoadDataBytes(std::string_view raw, std::string& out) {
  for (char c : raw) putLoadDataByte(out, static_cast<unsigned char>(c));
}

// The empty value is accepted for every kind, which also lets the geometry case read the first
// character.
const char* valueRejection(ValueKind kind, std::string_view v) {
  if (v.empty()) return nullptr;
  switch (kind) {
    case ValueKind::Number:
      if (v == "NaN") return "NaN has no MySQL equivalent";
      if (v == "Infinity" || v == "-Infinity") return "an infinite number has no MySQL equivalent";
      // The destination rounds them with no more than a note; PostgreSQL prints a numeric's every decimal,
      // a floating-point number at most 21 before it takes an exponent.
      if (const size_t dot = v.find('.'); dot != std::string_view::npos) {
        // The count stops at the first character that is no digit, so an exponent is left out:
        // "1.25e-7" has its dot at 1 and end at 4, hence 4 - 1 - 1 = 2 decimals. When digits run
        // to the end, the search finds nothing and min puts end at the value's size.
        const size_t end = std::min(v.find_first_not_of("0123456789", dot + 1), v.size());
        if (end - dot - 1 > kMaxDecimals) return "more than 30 decimals would be truncated: MySQL's decimal holds 30";
      }
      return nullptr;
    case ValueKind::Temporal:
      if (v == "infinity" || v == "-infinity") return "an infinite date or time has no MySQL equivalent";
      if (v.ends_with(" BC")) return "a BC date has no MySQL equivalent";
      return nullptr;
    // Digits or a datetime; the text of an interval of months or years has words.
    case ValueKind::Microseconds:
      if (v.find_first_of("abcdefghijklmnopqrstuvwxyz") != std::string_view::npos)
        return "an interval of months or years has no fixed number of microseconds";
      return nullptr;
    // The copy's query sends words in place of a geometry MySQL has no form for.
    case ValueKind::Geometry:
      // Tested before the backslash, because the next test would catch this word too and give the
      // wrong reason.
      if (v.front() == 'Z') return "Z or M coordinates: MySQL's geometries have two dimensions";
      if (v.front() != '\\') return "a curve or a surface of triangles: MySQL's geometries have none";
      return nullptr;
    case ValueKind::Text:
    case ValueKind::Bytes: break;
  }
  return nullptr;
}

namespace {

const char* rejection(ValueKind kind, std::string_view v) { return valueRejection(kind, v); }

// The hex digits of a bytea field of the row, checked.
std::string_view byteaDigits(const CopyPlan& plan, size_t column, std::string_view row, int64_t rowNumber,
                             std::string_view field) {
  // The exception is built only on failure, since naming the row means splitting it again.
  const auto unexpected = [&] {
    return valueFailure(err::kTypeMismatch, plan, column, rowName(plan, row, rowNumber),
                        "the source sent bytes in an unexpected form");
  };
  // An even count lets callers read the digits in pairs without a bounds check. The prefix alone
  // is an empty value and passes with no digits.
  if (!field.starts_with(kByteaPrefix) || (field.size() - kByteaPrefix.size()) % 2 != 0) throw unexpected();
  const std::string_view digits = field.substr(kByteaPrefix.size());
  for (char c : digits)
    if (hexValue(c) < 0) throw unexpected();
  return digits;
}

// The bytes a COPY text field stands for: runs without escapes go to appendRun(data, size) whole,
// each escaped byte to putByte(byte).
template <class AppendRun, class PutByte>
void decodeCopyText(std::string_view field, AppendRun&& appendRun, PutByte&& putByte) {
  // For a, backslash, t, b the calls are appendRun("a"), putByte(tab), appendRun("b"). A run may
  // be empty, as between two escapes in a row.
  const char* p = field.data();
  const char* const end = p + field.size();
  while (const void* found = std::memchr(p, '\\', static_cast<size_t>(end - p))) {
    const char* slash = static_cast<const char*>(found);
    appendRun(p, static_cast<size_t>(slash - p));
    unsigned char byte = 0;
    p = slash + decodeEscape(slash, end, byte);
    putByte(byte);
  }
  appendRun(p, static_cast<size_t>(end - p));
}

// Calls onField(index, text, isNull) for each field of the row, after checking the value against
// its column's kind.
template <class OnField>
void forEachField(const CopyPlan& plan, std::string_view row, int64_t rowNumber, OnField&& onField) {
  const size_t expected = plan.columns.size();
  // A table without columns: each row is an empty line, no field at all.
  if (expected == 0) {
    if (!row.empty()) throw DbError(err::kTypeMismatch, "the source sent more fields than the table has columns");
    return;
  }
  const char* p = row.data();
  const char* const end = p + row.size();
  size_t column = 0;
  for (;;) {
    const void* found = std::memchr(p, '\t', static_cast<size_t>(end - p));
    const char* stop = found ? static_cast<const char*>(found) : end;
    // Tested before the field is used, as column would index past the end of plan.columns.
    if (column == expected)
      throw DbError(err::kTypeMismatch, "the source sent more fields than the table has columns");
    const std::string_view field(p, static_cast<size_t>(stop - p));
    const bool isNull = field == kNull;
    if (!isNull) {
      if (const char* why = rejection(plan.columns[column].kind, field))
        throw valueFailure(err::kOverflow, plan, column, rowName(plan, row, rowNumber),
                           "'" + std::string(field) + "': " + why);
    }
    onField(column, field, isNull);
    ++column;
    // The loop ends at the row's end and not at a tab, so a row that ends with a tab still yields
    // its last, empty field. An empty row counts as one empty field.
    if (stop == end) break;
    p = stop + 1;
  }
  // Missing fields show only here, when onField has already seen those that came.
  if (column != expected)
    throw DbError(err::kTypeMismatch, "the source sent fewer fields than the table has columns");
}

// The row's fields as COPY text, not decoded.
std::vector<std::string_view> fieldsOf(std::string_view row) {
  // Nothing is checked here, so a row that forEachField rejects can still be split to name it in
  // the message.
  std::vector<std::string_view> fields;
  for (size_t start = 0;;) {
    const size_t tab = row.find('\t', start);
    fields.push_back(row.substr(start, tab == std::string_view::npos ? std::string_view::npos : tab - start));
    if (tab == std::string_view::npos) return fields;
    start = tab + 1;
  }
}

}  // namespace

// Gives "id = 7" for a key of one column and "(a, b) = (1, 2)" for two. The row number stands in
// when the plan has no key or the row is too short to hold a key field.
std::string rowName(const CopyPlan& plan, std::string_view row, int64_t rowNumber) {
  const std::vector<std::string_view> fields = fieldsOf(row);
  std::string names, values;
  for (size_t k : plan.key) {
    if (k >= fields.size() || k >= plan.columns.size()) return std::to_string(rowNumber);
    if (!names.empty()) names += ", ", values += ", ";
    names += plan.columns[k].sourceName;
    if (fields[k] == kNull) {
      values += "NULL";
      continue;
    }
    decodeCopyText(
        fields[k], [&](const char* data, size_t size) { values.append(data, size); },
        [&](unsigned char byte) { values.push_back(static_cast<char>(byte)); });
  }
  if (names.empty()) return std::to_string(rowNumber);
  return plan.key.size() == 1 ? names + " = " + values : "(" + names + ") = (" + values + ")";
}

std::string RowEncoder::nameOf(std::string_view row, int64_t rowNumber) const { return rowName(plan_, row, rowNumber); }

LoadDataEncoder::LoadDataEncoder(const CopyPlan& plan)
    : RowEncoder(plan), hasBytes_(std::any_of(plan.columns.begin(), plan.columns.end(), [](const CopyField& c) {
        return carriesBytes(c.kind);
      })) {}

void LoadDataEncoder::encode(std::string_view row, int64_t rowNumber, std::string& out) {
  // Most rows hold no escape and no NULL: both formats then read the same bytes alike.
  if (!hasBytes_ && !std::memchr(row.data(), '\\', row.size())) {
    // The empty callback is there for the checks alone: without this pass, a wrong field count or
    // a value MySQL cannot hold would be copied unseen.
    forEachField(plan_, row, rowNumber, [](size_t, std::string_view, bool) {});
    out.append(row).push_back('\n');
    return;
  }
  forEachField(plan_, row, rowNumber, [&](size_t column, std::string_view field, bool isNull) {
    if (column > 0) out.push_back('\t');
    if (isNull) {
      out.append(kNull);
      return;
    }
    if (carriesBytes(plan_.columns[column].kind)) {
      const std::string_view digits = byteaDigits(plan_, column, row, rowNumber, field);
      // Two digits make one byte, which may itself need an escape: 0 and 9 make a tab, written as
      // backslash and t.
      for (size_t i = 0; i < digits.size(); i += 2)
        putLoadDataByte(out, static_cast<unsigned char>(hexValue(digits[i]) * 16 + hexValue(digits[i + 1])));
      return;
    }
    // Runs are copied unchanged and only decoded bytes are escaped anew. An escaped tab thus comes
    // out escaped again, while "\v" becomes the raw byte, since MySQL would read that escape as
    // the letter v.
    decodeCopyText(
        field, [&](const char* data, size_t size) { out.append(data, size); },
        [&](unsigned char byte) { putLoadDataByte(out, byte); });
  });
  out.push_back('\n');
}

void InsertEncoder::encode(std::string_view row, int64_t rowNumber, std::string& out) {
  out.push_back('(');
  forEachField(plan_, row, rowNumber, [&](size_t column, std::string_view field, bool isNull) {
    if (column > 0) out.push_back(',');
    if (isNull) {
      out.append("NULL");
      return;
    }
    if (carriesBytes(plan_.columns[column].kind)) {
      // The checked digits fit a hex literal as they are, so nothing is decoded; an empty value
      // becomes X''.
      out.append("X'").append(byteaDigits(plan_, column, row, rowNumber, field)).push_back('\'');
      return;
    }
    // The whole value is decoded before it is quoted, or PostgreSQL's escapes would be stored as
    // text. Clearing raw_ lets the fields share one buffer.
    raw_.clear();
    decodeCopyText(
        field, [&](const char* data, size_t size) { raw_.append(data, size); },
        [&](unsigned char byte) { raw_.push_back(static_cast<char>(byte)); });
    if (!appendQuoted(mysql_, raw_, out))
      throw valueFailure(err::kTypeMismatch, plan_, column, rowName(plan_, row, rowNumber),
                         "the client library could not quote the value");
  });
  out.append("),");
}

void BindEncoder::encode(std::string_view row, int64_t rowNumber, std::string& out) {
  forEachField(plan_, row, rowNumber, [&](size_t column, std::string_view field, bool isNull) {
    // The length is known only after decoding, so its 4 bytes are reserved first and filled in at
    // the end. head is an offset because out may move as it grows.
    const size_t head = out.size();
    uint32_t length = kNullValue;
    out.append(sizeof length, '\0');
    if (!isNull) {
      if (carriesBytes(plan_.columns[column].kind)) {
        const std::string_view digits = byteaDigits(plan_, column, row, rowNumber, field);
        const size_t start = out.size();
        // Half as many bytes as digits: digits 0 and 1 go to byte 0, digits 2 and 3 to byte 1.
        out.resize(start + digits.size() / 2);
        for (size_t i = 0; i < digits.size(); i += 2)
          out[start + i / 2] = static_cast<char>(hexValue(digits[i]) * 16 + hexValue(digits[i + 1]));
      } else {
        decodeCopyText(
            field, [&](const char* data, size_t size) { out.append(data, size); },
            [&](unsigned char byte) { out.push_back(static_cast<char>(byte)); });
      }
      // With head at 10 and "abc" appended, out ends at 17 and the length is 17 - 10 - 4 = 3. An
      // empty string gets 0, which keeps it apart from NULL.
      length = static_cast<uint32_t>(out.size() - head - sizeof length);
    }
    std::memcpy(out.data() + head, &length, sizeof length);
  });
}

}  // namespace qb
