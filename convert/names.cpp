#include "convert/names.h"

#include <unicode/uchar.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "db/error.h"
#include "db/identifier.h"

namespace qb {

namespace {
// The length and the position counter are 16-bit signed: the counter passes the last position of
// a 32,767-unit name only by overflowing.
constexpr size_t kMaxNameUnits = 32766;

constexpr size_t kHashDigits = 8;

// FNV-1a: small, fixed across platforms and releases, so a name cut today is cut the same tomorrow.
uint32_t nameHash(std::string_view name) {
  uint32_t h = 2166136261u;
  for (unsigned char c : name) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

bool continuesCharacter(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Byte offset where the UTF-8 text's character number `count` starts (its size when shorter).
size_t offsetOfCharacter(std::string_view text, size_t count) {
  size_t i = 0;
  for (size_t seen = 0; i < text.size(); ++i) {
    if (continuesCharacter(text[i])) continue;
    if (seen++ == count) return i;
  }
  return text.size();
}

void appendUtf8(std::string& out, UChar32 c) {
  char bytes[U8_MAX_LENGTH];
  int32_t length = 0;
  U8_APPEND_UNSAFE(bytes, length, c);  // c is a code point, never a surrogate: U8_NEXT refuses those
  out.append(bytes, static_cast<size_t>(length));
}

// The characters of UTF-8 text, an invalid sequence read as U+FFFD.
template <typename Each>
void forEachCharacter(std::string_view text, Each each) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto size = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < size;) {
    UChar32 c;
    U8_NEXT(bytes, i, size, c);
    each(c < 0 ? 0xFFFD : c);
  }
}

}  // namespace

std::string lowerCase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  forEachCharacter(text, [&](UChar32 c) {
    // The one letter whose lower case is two characters.
    if (c == 0x130) out += "i\xCC\x87";
    else appendUtf8(out, u_tolower(c));
  });
  return out;
}

std::string fitIdentifier(std::string_view name) {
  if (offsetOfCharacter(name, kMaxIdentifierChars) == name.size()) return std::string(name);
  char suffix[kHashDigits + 2];
  std::snprintf(suffix, sizeof suffix, "_%08x", nameHash(name));
  const size_t kept = offsetOfCharacter(name, kMaxIdentifierChars - kHashDigits - 1);
  return std::string(name.substr(0, kept)) + suffix;
}

std::string convert(const std::string& ss) { return fitIdentifier(normalise(ss)); }

std::string normalise(const std::string& ss) {
  size_t units = 0;
  forEachCharacter(ss, [&](UChar32 c) { units += U16_LENGTH(c); });
  if (units > kMaxNameUnits) throw errorFor(err::kOverflow);
  std::string name = lowerCase(ss);
  std::replace_if(name.begin(), name.end(), [](char c) { return c == ' ' || c == ':'; }, '_');
  if (name == "xmin") name = "__xmin";
  if (!name.empty() && name.front() >= '0' && name.front() <= '9') name.insert(0, "__");
  return name;
}

std::string quoted(std::string_view name) { return quoteIdentifier(name, '`'); }

DestinationNames destinationNames(const SourceTable& table) {
  DestinationNames names{convert(table.name), {}};
  names.columns.reserve(table.columns.size());
  for (const SourceColumn& column : table.columns) names.columns.push_back(convert(column.field.name));
  return names;
}

}  // namespace qb
