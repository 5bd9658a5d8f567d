#pragma once

#include <string>
#include <string_view>
#include <vector>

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
// same name always gives the same result. UTF-8; characters are never split.
std::string fitIdentifier(std::string_view name);

// Every letter in lower case, character by character (Unicode's simple mapping; U+0130 to "i" and
// a combining dot above). Invalid UTF-8 becomes U+FFFD. UTF-8 in and out.
std::string lowerCase(std::string_view text);

// A name as written into a MySQL statement: between backquotes, every backquote doubled.
std::string quoted(std::string_view name);

// The destination names of one source table, worked out once for its script, copy and indexes.
struct DestinationNames {
  std::string table;                 // convert(table name)
  std::vector<std::string> columns;  // convert(column name), in the source table's column order
};

DestinationNames destinationNames(const SourceTable& table);

}  // namespace qb
