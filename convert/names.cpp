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

std::string keptName(const std::string& name) {
  size_t units = 0;
  forEachCharacter(name, [&](UChar32 c) { units += U16_LENGTH(c); });
  if (units > kMaxNameUnits) throw errorFor(err::kOverflow);
  return fitIdentifier(name);
}

std::string keptNameReason(const std::string& name) {
  std::string why;
  const auto add = [&](const char* reason) { why += (why.empty() ? "" : "; ") + std::string(reason); };
  size_t characters = 0;
  forEachCharacter(name, [&](UChar32) { ++characters; });
  if (!name.empty() && name.back() == ' ') add("MySQL takes no name ending in a blank");
  if (characters > kMaxIdentifierChars) add("the name passes 64 characters");
  return why;
}

std::string destinationName(const std::string& name, Spelling spelling) {
  return spelling == Spelling::Source ? keptName(name) : convert(name);
}

std::string destinationTable(const std::string& table, const Conventions& conventions) {
  if (conventions.spelling == Spelling::Source)
    if (const auto it = conventions.tableNames.find(table); it != conventions.tableNames.end()) return it->second;
  return destinationName(table, conventions.spelling);
}

std::map<std::string, std::string> caseClashNames(const std::vector<std::string>& tables) {
  std::map<std::string, std::string> out;
  std::set<std::string> taken;
  for (const std::string& table : tables) {
    std::string wanted;
    try {
      wanted = keptName(table);
    } catch (const DbError&) {
      continue;  // the table's own plan reports it
    }
    std::string name = wanted;
    for (int n = 2; taken.count(lowerCase(name)); ++n) name = fitIdentifier(wanted + "_" + std::to_string(n));
    taken.insert(lowerCase(name));
    if (name != wanted) out[table] = name;
  }
  return out;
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
  Conventions conventions;
  conventions.names = rule;
  return destinationNames(table, conventions, checksTaken);
}

DestinationNames destinationNames(const SourceTable& table, const Conventions& conventions,
                                  const std::set<std::string>& checksTaken) {
  const NameRule rule = conventions.names;
  const bool kept = conventions.spelling == Spelling::Source;
  DestinationNames names;
  names.table = destinationTable(table.name, conventions);
  names.spelling = conventions.spelling;
  if (kept && names.table != table.name) {
    const bool clash = conventions.tableNames.count(table.name) != 0;
    names.renamed.push_back({"table", table.name, names.table,
                             clash ? "another table of the run has the name but for case, and the destination's "
                                     "lower_case_table_names takes both as one"
                                   : keptNameReason(table.name)});
  }
  // The source's name where MySQL holds it and the table has no other of the kind so named but for
  // case; one note for every change, with each reason.
  const auto keep = [&](const char* kind, const std::string& sourceName, std::set<std::string>& taken,
                        const char* clashReason) {
    const std::string wanted = keptName(sourceName);
    std::string name = wanted;
    for (int n = 2; taken.count(lowerCase(name)); ++n) name = fitIdentifier(wanted + "_" + std::to_string(n));
    taken.insert(lowerCase(name));
    if (name != sourceName) {
      std::string why = keptNameReason(sourceName);
      if (name != wanted) why += (why.empty() ? "" : "; ") + std::string(clashReason);
      names.renamed.push_back({kind, sourceName, name, why});
    }
    return name;
  };

  names.columns.reserve(table.columns.size());
  std::set<std::string> columns;
  for (const SourceColumn& column : table.columns)
    names.columns.push_back(kept ? keep("column", column.field.name, columns, "MySQL compares column names without case")
                                 : convert(column.field.name));
  std::set<std::string> keys;
  for (const ForeignKey& fk : table.foreignKeys) {
    // PostgreSQL names a key within its table, MySQL within the database: the normalized names say
    // the table; kept ones are told apart across the run where they meet.
    names.foreignKeys[fk.name] = kept ? keep("foreign key", fk.name, keys, "MySQL compares foreign key names without case")
                                      : fitIdentifier(names.table + "_" + fk.name);
    const bool self = fk.referencedSchema == table.schema && fk.referencedTable == table.name;
    names.referencedTables[fk.referencedTable] = self ? names.table : destinationTable(fk.referencedTable, conventions);
  }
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
