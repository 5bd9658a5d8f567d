/*
 * Picks the MySQL collation for a column whose PostgreSQL comparison is not byte by byte: citext
 * or a nondeterministic collation. The result holds a collation, or a note that none matches, or
 * neither for an ordinary column.
 */
#include "convert/column_collation.h"

namespace qb {

namespace {

// ICU's comparison strength, as a collation's locale spells it: primary ignores case and accents,
// secondary case only.
struct Strength {
  const char* option;
  bool accents;  // accents compare apart
};

constexpr Strength kStrengths[] = {
    {"ks-level1", false},
    {"colstrength=primary", false},
    {"ks-level2", true},
    {"colstrength=secondary", true},
};

std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace

ColumnCollation columnCollation(const SourceColumn& column, const DialectRules& rules) {
  // Both the extension and the type name are compared, so a type named citext from elsewhere does
  // not count.
  if (column.typeExtension == "citext" && column.type.name == "citext") return {std::string(rules.caseInsensitive), {}};
  if (!column.nondeterministic) return {};
  const std::string locale = lower(column.nondeterministic->locale);
  // The option may stand anywhere in the locale: "und-u-ks-level2" contains "ks-level2", keeps
  // accents apart and gets the case-insensitive collation.
  for (const Strength& s : kStrengths)
    if (locale.find(s.option) != std::string::npos)
      return {std::string(s.accents ? rules.caseInsensitive : rules.caseAndAccentInsensitive), {}};
  return {{}, "collation \"" + column.nondeterministic->name + "\" (" + column.nondeterministic->locale +
                  ", nondeterministic) compares otherwise than byte by byte in a way no MySQL collation matches: "
                  "the column compares as binary"};
}

}  // namespace qb
