#pragma once

#include <string>
#include <string_view>

namespace qb {

// MySQL's longest identifier, in characters.
inline constexpr size_t kMaxIdentifierChars = 64;

// The destination's name for a PostgreSQL name: blanks and colons to "_", lower case (all letters),
// "xmin" to "__xmin", "__" before a leading digit, then fitted to 64 characters (fitIdentifier).
// UTF-8 in and out. Throws DbError(err::kOverflow) for names of 32,767 or more UTF-16 code units.
std::string convert(const std::string& ss);

// A name of at most 64 characters: a longer one is cut and ends in "_" and eight hexadecimal
// digits of a hash of the whole name, so two long names that differ anywhere stay apart and the
// same name always gives the same result. UTF-8; characters are never split.
std::string fitIdentifier(std::string_view name);

// A name as written into a MySQL statement: between backquotes, every backquote doubled.
std::string quoted(std::string_view name);

}  // namespace qb
