// Binary-log events as the destination's server sends them: a table map, then a rows event read
// against it, and the header, statement, GTID and rotation readers on the same bytes. The first
// byte picks the rows event's type and which integer columns are unsigned; two more give the table
// map's length.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "follow/binlog_events.h"

namespace b = qb::binlog;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  static constexpr uint8_t kTypes[] = {b::ev::kWriteV1, b::ev::kUpdateV1, b::ev::kDeleteV1,
                                       b::ev::kWriteV2, b::ev::kUpdateV2, b::ev::kDeleteV2};
  const uint8_t type = kTypes[data[0] % 6];
  std::vector<bool> unsignedColumns;
  for (int i = 0; i < 8; ++i) unsignedColumns.push_back((data[0] >> (i % 8)) & 1);
  const size_t mapLength = std::min<size_t>(size - 3, data[1] | size_t{data[2]} << 8);
  const std::string_view all(reinterpret_cast<const char*>(data) + 3, size - 3);
  const std::string_view map = all.substr(0, mapLength), rows = all.substr(mapLength);
  try {
    const b::TableMap table = b::parseTableMap(map);
    b::parseRows(type, rows, table, unsignedColumns, [](const b::RowImage*, const b::RowImage*) {});
  } catch (const qb::DbError&) {
  }
  const auto quietly = [&](auto parse) {
    try {
      parse(all);
    } catch (const qb::DbError&) {
    }
  };
  quietly([](std::string_view s) { b::eventBody(s, b::parseHeader(s)); });
  quietly([](std::string_view s) { b::parseQuery(s); });
  quietly([](std::string_view s) { b::parseMariaGtid(s); });
  quietly([](std::string_view s) { b::parseRotate(s); });
  return 0;
}
