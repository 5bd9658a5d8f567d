#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qb::cli {

// Terminal columns a UTF-8 text takes, one per code point.
size_t textColumns(std::string_view text);

// The text cut to `columns`, its last kept column an ellipsis when anything was cut.
std::string withEllipsis(std::string_view text, size_t columns);

// `head`, then the words of `text` (its line ends read as spaces) in lines of at most `width`
// columns, each starting at column `indent`; when `head` goes past `indent` the words start on the
// next line. A word longer than a line stands alone on it.
std::string hangingText(std::string_view head, std::string_view text, size_t indent, size_t width);

// The width help and tables are laid out to: COLUMNS when set, else the terminal's on `fd`, else 80.
size_t outputColumns(int fd);

}  // namespace qb::cli
