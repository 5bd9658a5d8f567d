#include "db/statement_text.h"

namespace qb {

namespace {

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

bool blank(std::string_view text) {
  for (char c : text)
    if (!blank(c)) return false;
  return true;
}

// Position just after the quoted text opening at `open`; a backslash escapes the next character
// inside '...' and "..." but not inside backquotes, and a doubled quote is read as two quoted texts.
size_t afterQuoted(std::string_view text, size_t open) {
  const char quote = text[open];
  for (size_t i = open + 1; i < text.size(); ++i) {
    if (text[i] == '\\' && quote != '`') {
      ++i;
    } else if (text[i] == quote) {
      return i + 1;
    }
  }
  return text.size();
}

size_t afterLine(std::string_view text, size_t from) {
  const size_t end = text.find('\n', from);
  return end == std::string_view::npos ? text.size() : end + 1;
}

// "--" opens a comment only when a blank or a control character (or the end) follows it.
bool dashComment(std::string_view text, size_t i) {
  if (text.compare(i, 2, "--") != 0) return false;
  return i + 2 >= text.size() || static_cast<unsigned char>(text[i + 2]) <= ' ';
}

}  // namespace

std::vector<std::string_view> splitStatements(std::string_view text) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\'' || c == '"' || c == '`') {
      i = afterQuoted(text, i);
    } else if (c == '#' || dashComment(text, i)) {
      i = afterLine(text, i);
    } else if (text.compare(i, 2, "/*") == 0) {
      const size_t close = text.find("*/", i + 2);
      i = close == std::string_view::npos ? text.size() : close + 2;
    } else if (c == ';') {
      pieces.push_back(text.substr(start, i - start));
      start = ++i;
    } else {
      ++i;
    }
  }
  pieces.push_back(text.substr(start));
  while (!pieces.empty() && blank(pieces.back())) pieces.pop_back();
  return pieces;
}

std::string firstLine(std::string_view statement, size_t maxBytes) {
  size_t from = 0;
  while (from < statement.size() && blank(statement[from])) ++from;
  size_t end = statement.find_first_of("\r\n", from);
  if (end == std::string_view::npos) end = statement.size();
  while (end > from && blank(statement[end - 1])) --end;
  std::string_view line = statement.substr(from, end - from);
  if (line.size() <= maxBytes) return std::string(line);
  size_t cut = maxBytes;
  // Never end inside a UTF-8 sequence: back up to the start of the character.
  while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
  return std::string(line.substr(0, cut)) + "...";
}

}  // namespace qb
