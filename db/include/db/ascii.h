#pragma once

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

namespace qb {

// ASCII case folding for keywords and server texts; names go through convert's Unicode rules instead.
inline std::string asciiLower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

inline std::string asciiUpper(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::toupper(c); });
  return out;
}

}  // namespace qb
