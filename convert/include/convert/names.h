#pragma once

#include <string>
#include <string_view>

namespace qb {

// The destination's name for a PostgreSQL name: blanks and colons to "_", lower case (all letters),
// "xmin" to "__xmin", "__" before a leading digit. UTF-8 in and out. Throws
// DbError(err::kOverflow) for names of 32,767 or more UTF-16 code units.
std::string convert(const std::string& ss);

// A name as written into a MySQL statement: between backquotes, every backquote doubled.
std::string quoted(std::string_view name);

}  // namespace qb
