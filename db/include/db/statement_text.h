#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qb {

// The statements of a text sent to MySQL as one multi-statement command, split where the server
// splits it: at each ";" outside quotes, backquotes and comments. Blank pieces at the end are not
// statements; a blank piece between two ";" is (the server refuses it). Each piece keeps its own
// blanks and comments.
std::vector<std::string_view> splitStatements(std::string_view text);

// The first line of a statement with something on it, leading blanks dropped, cut to about
// maxBytes (on a character boundary, "..." added). Empty for a blank statement.
std::string firstLine(std::string_view statement, size_t maxBytes = 200);

}  // namespace qb
