/*
 * Fits plain text to a terminal: counts its columns, shortens it to a width, or wraps it word by
 * word under a hanging indent. One column here is one UTF-8 code point, so double-width and
 * combining characters count as one each. The width comes from the environment, then the terminal,
 * then a default.
 */
#include "cli/text_layout.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>

namespace qb::cli {

namespace {

constexpr size_t kDefaultColumns = 80;
// Narrower than this, nothing would fit beside the option names.
constexpr size_t kFewestColumns = 40;

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

size_t textColumns(std::string_view text) {
  size_t n = 0;
  for (char c : text)
    if (!continuation(c)) ++n;
  return n;
}

std::string withEllipsis(std::string_view text, size_t columns) {
  if (textColumns(text) <= columns) return std::string(text);
  if (columns == 0) return "";
  size_t seen = 0, end = 0;
  // Stops at the lead byte of the code point that must make room for the ellipsis, so no character
  // is split. With "abcdef" and 4 columns, end stops at 3 and the result is "abc" and the
  // ellipsis.
  for (; end < text.size(); ++end) {
    if (continuation(text[end])) continue;
    if (seen++ == columns - 1) break;
  }
  return std::string(text.substr(0, end)) + "\u2026";
}

std::string hangingText(std::string_view head, std::string_view text, size_t indent, size_t width) {
  std::string out(head);
  size_t column = textColumns(head);
  auto newLine = [&] {
    out += "\n" + std::string(indent, ' ');
    column = indent;
  };
  if (column > indent) {
    newLine();
  } else {
    out.append(indent - column, ' ');
    column = indent;
  }
  size_t at = 0;
  while (at < text.size()) {
    const size_t start = text.find_first_not_of(" \n", at);
    if (start == std::string_view::npos) break;
    size_t end = text.find_first_of(" \n", start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view word = text.substr(start, end - start);
    const size_t w = textColumns(word);
    // The first word of a line goes in unchecked: a word wider than the line overflows rather than
    // leaving an empty line before it.
    if (column > indent) {
      if (column + 1 + w > width)
        newLine();
      else {
        out += ' ';
        ++column;
      }
    }
    out += word;
    column += w;
    at = end;
  }
  return out + "\n";
}

size_t outputColumns(int fd) {
  size_t columns = 0;
  if (const char* env = std::getenv("COLUMNS")) {
    const std::string_view v(env);
    // A value without leading digits, or one too large, leaves columns at 0, so the terminal is
    // asked next.
    std::from_chars(v.data(), v.data() + v.size(), columns);
  }
  winsize size{};
  if (columns == 0 && ::isatty(fd) && ::ioctl(fd, TIOCGWINSZ, &size) == 0) columns = size.ws_col;
  if (columns == 0) columns = kDefaultColumns;
  return std::max(columns, kFewestColumns);
}

}  // namespace qb::cli
