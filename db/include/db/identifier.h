#pragma once

#include <string>
#include <string_view>

namespace qb {

// A name between two quote characters, every quote character inside it doubled.
inline std::string quoteIdentifier(std::string_view name, char quote) {
  std::string out;
  out.reserve(name.size() + 2);
  out += quote;
  for (char c : name) {
    out += c;
    if (c == quote) out += quote;
  }
  out += quote;
  return out;
}

}  // namespace qb
