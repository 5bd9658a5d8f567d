#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "db/error.h"

namespace qb {

// Reads the network-order integers and strings of a PostgreSQL protocol message in place. Running
// past the end, or finding what the message cannot hold, throws DbError naming `what` (the message).
class BigEndianReader {
 public:
  BigEndianReader(std::string_view bytes, std::string_view what) : bytes_(bytes), what_(what) {}

  template <class T>
  T read() {
    static_assert(std::is_integral_v<T>);
    const std::string_view raw = take(sizeof(T));
    std::make_unsigned_t<T> value = 0;
    for (const char c : raw) value = static_cast<std::make_unsigned_t<T>>((value << 8) | static_cast<unsigned char>(c));
    return static_cast<T>(value);
  }
  char byte() { return take(1)[0]; }
  // n bytes as they stand.
  std::string_view take(size_t n) {
    if (n > bytes_.size()) fail("ends early");
    const std::string_view part = bytes_.substr(0, n);
    bytes_.remove_prefix(n);
    return part;
  }
  // A string ended by a NUL (the NUL read and left out).
  std::string_view cstring() {
    const size_t end = bytes_.find('\0');
    if (end == std::string_view::npos) fail("has a string without its end");
    const std::string_view text = bytes_.substr(0, end);
    bytes_.remove_prefix(end + 1);
    return text;
  }
  size_t left() const { return bytes_.size(); }
  void expectEnd() const {
    if (!bytes_.empty()) fail("has " + std::to_string(bytes_.size()) + " bytes too many");
  }
  [[noreturn]] void fail(const std::string& why) const {
    throw DbError(err::kPostgres, std::string(what_) + " " + why + " [SQLSTATE 08P01]", "08P01");
  }

 private:
  std::string_view bytes_;
  std::string_view what_;
};

// A message type or marker byte as an error names it: 'I', or 0x00 when it is no printable character.
inline std::string shownByte(char c) {
  if (c > ' ' && c < 0x7F) return std::string{'\'', c, '\''};
  constexpr char kHex[] = "0123456789abcdef";
  const auto u = static_cast<unsigned char>(c);
  return std::string{'0', 'x', kHex[u >> 4], kHex[u & 0xF]};
}

// Appends an integer in network order.
template <class T>
void appendBigEndian(std::string& out, T value) {
  static_assert(std::is_integral_v<T>);
  const auto bits = static_cast<std::make_unsigned_t<T>>(value);
  for (int shift = 8 * (static_cast<int>(sizeof(T)) - 1); shift >= 0; shift -= 8)
    out += static_cast<char>((bits >> shift) & 0xFF);
}

}  // namespace qb
