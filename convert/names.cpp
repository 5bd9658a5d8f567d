#include "convert/names.h"

#include <QString>

#include <cstdint>
#include <cstdio>

#include "db/error.h"
#include "db/identifier.h"

namespace qb {

namespace {
// The length and the position counter are 16-bit signed: the counter passes the last position of
// a 32,767-unit name only by overflowing.
constexpr qsizetype kMaxNameUnits = 32766;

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

}  // namespace

std::string fitIdentifier(std::string_view whole) {
  // MySQL takes no name that ends in a blank (1280, 1166): the blanks at the end become "_".
  std::string ended(whole);
  for (size_t i = ended.size(); i > 0 && ended[i - 1] == ' '; --i) ended[i - 1] = '_';
  const std::string_view name = ended;
  if (offsetOfCharacter(name, kMaxIdentifierChars) == name.size()) return ended;
  char suffix[kHashDigits + 2];
  std::snprintf(suffix, sizeof suffix, "_%08x", nameHash(name));
  const size_t kept = offsetOfCharacter(name, kMaxIdentifierChars - kHashDigits - 1);
  return std::string(name.substr(0, kept)) + suffix;
}

std::string convert(const std::string& ss) { return fitIdentifier(normalise(ss)); }

std::string normalise(const std::string& ss) {
  QString name = QString::fromStdString(ss);
  if (name.size() > kMaxNameUnits) throw errorFor(err::kOverflow);
  for (QChar& c : name)
    if (c == u' ' || c == u':') c = u'_';
  name = name.toLower();
  if (name == u"xmin") name = QStringLiteral("__xmin");
  if (!name.isEmpty() && name.front() >= u'0' && name.front() <= u'9') name.prepend(u"__");
  return name.toStdString();
}

std::string quoted(std::string_view name) { return quoteIdentifier(name, '`'); }

std::string commentText(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  return out;
}

DestinationNames destinationNames(const SourceTable& table) {
  DestinationNames names{convert(table.name), {}};
  names.columns.reserve(table.columns.size());
  for (const SourceColumn& column : table.columns) names.columns.push_back(convert(column.field.name));
  return names;
}

}  // namespace qb
