/*
 * Rewrites control characters as spaces or visible escapes for printing on a terminal; other
 * bytes, UTF-8 sequences included, pass unchanged.
 */
#include "cli/terminal_text.h"

#include <cstdio>

namespace qb::cli {

std::string terminalText(std::string_view text, bool keepLines) {
  std::string out;
  out.reserve(text.size());
  char buf[8];
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // C1 controls in UTF-8: U+0080 to U+009F, which some terminals obey as ESC sequences.
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0 &&
        static_cast<unsigned char>(text[i + 1]) >= 0x80) {
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned char>(text[++i]));
      out += buf;
    } else if (c == '\n' && keepLines) {
      out += '\n';
    } else if (c == '\n' || c == '\r' || c == '\t') {
      out += ' ';
    } else if (c < 0x20 || c == 0x7F) {
      // Escaped rather than dropped, so the reader sees it: ESC becomes \x1b.
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string terminalLine(std::string_view text) { return terminalText(text, false); }

}  // namespace qb::cli
