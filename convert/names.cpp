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

std::string commentText(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  return out;
}

namespace {


// Gives `wanted` to the object unless `taken` holds it (in lower case): then the first free
// "<wanted>_N" from 2, noted in `renamed`.
std::string claim(std::set<std::string>& taken, const std::string& wanted, RenamedObject note,
                  std::vector<RenamedObject>& renamed) {
  std::string name = wanted;
  for (int n = 2; taken.count(lowerCase(name)); ++n) name = fitIdentifier(wanted + "_" + std::to_string(n));
  taken.insert(lowerCase(name));
  if (name != wanted) {
    note.name = name;
    renamed.push_back(std::move(note));
  }
  return name;
}

}  // namespace

DestinationNames destinationNames(const SourceTable& table, NameRule rule, const std::set<std::string>& checksTaken) {
  DestinationNames names{convert(table.name), {}, {}, {}, {}};
  names.columns.reserve(table.columns.size());
  for (const SourceColumn& column : table.columns) names.columns.push_back(convert(column.field.name));

  const auto cut = [&](const char* kind, const std::string& sourceName, const std::string& name) {
    if (name != sourceName)
      names.renamed.push_back({kind, sourceName, name, "the name passes 64 characters"});
  };
  std::set<std::string> indexes{"primary"};
  const auto addIndex = [&](const std::string& sourceName, bool primary) {
    if (rule == NameRule::Prefixed) {
      names.indexes[sourceName] = fitIdentifier(names.table + "_" + sourceName + "_ndx");
      return;
    }
    // The primary key is PRIMARY whatever the source calls it.
    if (primary) {
      names.indexes[sourceName] = "PRIMARY";
      return;
    }
    const std::string fitted = fitIdentifier(sourceName);
    cut("index", sourceName, fitted);
    names.indexes[sourceName] = claim(indexes, fitted,
                                      {"index", sourceName, {}, "MySQL compares index names without case, per table"},
                                      names.renamed);
  };
  for (const SourceIndex& index : table.indexes) addIndex(index.name, index.primary);
  for (const ExpressionIndex& index : table.expressionIndexes) addIndex(index.name, false);

  std::set<std::string> checks;
  for (const SourceCheck& check : table.checks) {
    if (rule == NameRule::Prefixed) {
      names.checks[check.name] = fitIdentifier(names.table + "_" + check.name);
      continue;
    }
    const std::string fitted = fitIdentifier(check.name);
    cut("check", check.name, fitted);
    std::string wanted = fitted;
    if (checksTaken.count(lowerCase(fitted))) {
      wanted = fitIdentifier(fitted + "_" + names.table);
      names.renamed.push_back({"check", check.name, wanted,
                               "MySQL 8 keeps check names per schema, and another table of the schema has one so named"});
    }
    names.checks[check.name] =
        claim(checks, wanted, {"check", check.name, {}, "MySQL compares check names without case"}, names.renamed);
  }
  return names;
}

std::string DestinationNames::index(const std::string& sourceName) const {
  const auto it = indexes.find(sourceName);
  return it != indexes.end() ? it->second : fitIdentifier(table + "_" + sourceName + "_ndx");
}

std::string DestinationNames::check(const std::string& sourceName) const {
  const auto it = checks.find(sourceName);
  return it != checks.end() ? it->second : fitIdentifier(table + "_" + sourceName);
}

}  // namespace qb
