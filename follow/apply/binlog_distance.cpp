#include "follow/binlog_distance.h"

#include <charconv>
#include <string>
#include <vector>

namespace qb::follow {

std::optional<uint64_t> binlogBytesBetween(MyConnection& target, const BinlogPosition& from, const BinlogPosition& to) {
  if (from.file == to.file) return to.offset > from.offset ? to.offset - from.offset : 0;
  MyResult logs = target.query("SHOW BINARY LOGS");
  std::vector<std::optional<std::string>> row;
  std::optional<uint64_t> bytes;
  while (logs.next(row)) {
    uint64_t size = 0;
    if (row.size() < 2 || !row[0] || !row[1]) continue;
    // The server's answer: a size that is not a number is taken as no file of the log.
    const auto [end, ec] = std::from_chars(row[1]->data(), row[1]->data() + row[1]->size(), size);
    if (ec != std::errc() || end != row[1]->data() + row[1]->size()) continue;
    if (*row[0] == from.file)
      bytes = size > from.offset ? size - from.offset : 0;
    else if (*row[0] == to.file && bytes)
      return *bytes + to.offset;
    else if (bytes)
      *bytes += size;
  }
  return bytes;
}

}  // namespace qb::follow
