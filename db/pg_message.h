#pragma once

#include <string>

namespace qb {

// libpq's messages end in a line feed (sometimes blanks): the text without them.
inline std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\r')) s.pop_back();
  return s;
}

}  // namespace qb
