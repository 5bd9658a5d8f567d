#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "convert/conventions.h"
#include "db/source_table.h"

namespace qb {

// MySQL's longest identifier, in characters.
inline constexpr size_t kMaxIdentifierChars = 64;

// The destination's name for a PostgreSQL name: blanks and colons to "_", lower case (all letters),
// "xmin" to "__xmin", "__" before a leading digit, then fitted to 64 characters (fitIdentifier).
// UTF-8 in and out. Throws DbError(err::kOverflow) for names of 32,767 or more UTF-16 code units.
std::string convert(const std::string& ss);

// convert() before the fit to 64 characters: where the two differ, the name is cut.
std::string normalise(const std::string& ss);

// A name of at most 64 characters: a longer one is cut and ends in "_" and eight hexadecimal
// digits of a hash of the whole name, so two long names that differ anywhere stay apart and the
// same name always gives the same result. UTF-8; characters are never split. Blanks at its end
// become "_", as MySQL takes no name ending in one.
std::string fitIdentifier(std::string_view name);

// Every letter in lower case, character by character (Unicode's simple mapping; U+0130 to "i" and
// a combining dot above). Invalid UTF-8 becomes U+FFFD. UTF-8 in and out.
std::string lowerCase(std::string_view text);

// A source name spelled as the source spells it, fitted as fitIdentifier fits it. A character
// outside Unicode's Basic Multilingual Plane stays: the server refuses the name, and the check says
// so. Throws as convert() does.
std::string keptName(const std::string& name);

// Why keptName changed the name ("" where it did not): what MySQL does not take.
std::string keptNameReason(const std::string& name);

// The destination's name for a source table, column or foreign key under the spelling.
std::string destinationName(const std::string& name, Spelling spelling);

// The destination table of a source table under the run's conventions (their tableNames first).
std::string destinationTable(const std::string& table, const Conventions& conventions);

// For a destination whose lower_case_table_names is not 0, which takes names differing only in
// case as one table: the run's tables (in the order given) whose kept names clash with an earlier
// one's, each with "<name>_2", "_3", ... as conventions' tableNames takes them.
std::map<std::string, std::string> caseClashNames(const std::vector<std::string>& tables);

// A name as written into a MySQL statement: between backquotes, every backquote doubled.
std::string quoted(std::string_view name);

// A text for a "--" comment line of a script: line ends and other control characters become blanks,
// so that no part of a source name or expression can end the comment and stand as a statement.
std::string commentText(std::string_view text);

// A destination name that is not the one its rule gives (under the source spelling: not the
// source's), and why.
struct RenamedObject {
  std::string kind;  // "table", "column", "index", "check", "foreign key"
  std::string sourceName;
  std::string name;
  std::string reason;
};

// The destination names of one source table, worked out once for its script, copy and indexes.
struct DestinationNames {
  std::string table;                 // destinationTable(table name)
  std::vector<std::string> columns;  // in the source table's column order
  Spelling spelling = Spelling::Normalized;
  // By source name: each index's (expression indexes included) and each table check's.
  std::map<std::string, std::string> indexes;
  std::map<std::string, std::string> checks;
  // By source name: each foreign key's, and the destination table of each table one references.
  std::map<std::string, std::string> foreignKeys;
  std::map<std::string, std::string> referencedTables;
  std::vector<RenamedObject> renamed;

  // The destination name of a source index or check (the prefixed rule's for one not planned).
  std::string index(const std::string& sourceName) const;
  std::string check(const std::string& sourceName) const;
};

// The names under a rule. MySQL compares index names without case, per table, and calls the primary
// key PRIMARY; MySQL 8 keeps check names per schema: `checksTaken` holds, in lower case, the check
// names another table of the run's schema claims first, and such a check takes the table's name after
// its own. A name that cannot stay gets a suffix, listed in `renamed`.
// Under the source spelling a table, column or foreign-key name MySQL cannot hold, or a column or
// key name the table has already but for case (MySQL compares those without case), is changed and
// listed in `renamed`; under the normalized one the table and column names follow convert() and
// foreign keys are called <table>_<name>, which PostgreSQL names within their table.
DestinationNames destinationNames(const SourceTable& table, const Conventions& conventions,
                                  const std::set<std::string>& checksTaken = {});
DestinationNames destinationNames(const SourceTable& table, NameRule rule = NameRule::Prefixed,
                                  const std::set<std::string>& checksTaken = {});

}  // namespace qb
