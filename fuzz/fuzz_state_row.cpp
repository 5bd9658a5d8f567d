// The live move's state row as the destination holds it (anyone with access may have written it):
// read or refused with DamagedState. The input's lines are the row's columns; a missing line is NULL.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "follow/state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::optional<std::string> columns[6];
  for (std::optional<std::string>& column : columns) {
    if (text.empty()) break;
    const size_t end = text.find('\n');
    column = std::string(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  try {
    (void)qb::follow::parseStateRow("quillbridge_fuzz",
                                    {columns[0], columns[1], columns[2], columns[3], columns[4], columns[5]});
  } catch (const qb::follow::DamagedState&) {
  }
  return 0;
}
