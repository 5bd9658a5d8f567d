#pragma once

#include <string>
#include <string_view>

namespace qb::cli {

// Text for the terminal with every control character shown as an escape ("\x1b", "\u009b"), so
// that a name or a server's message cannot move the cursor, retitle the window or hide a line.
// Line feeds stay where `keepLines` is set; a tab reads as a space.
std::string terminalText(std::string_view text, bool keepLines = true);

// The same on one line: line ends read as spaces.
std::string terminalLine(std::string_view text);

}  // namespace qb::cli
