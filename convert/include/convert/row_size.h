#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qb {

// MySQL's limit on the bytes of a row, counting every column but the parts of TEXT and BLOB
// columns kept apart from the row, whatever the storage engine.
inline constexpr int64_t kMaxRowBytes = 65535;

struct RowColumn {
  std::string typeText;  // MySQL type text, as the table script writes it
  bool nullable = false;
};

// The bytes MySQL counts against kMaxRowBytes for a table of these utf8mb4 columns: the most each
// column can take (four bytes a character), its length bytes, TEXT and BLOB columns by their
// length and pointer only, and one bit per nullable column.
int64_t rowBytes(const std::vector<RowColumn>& columns);

}  // namespace qb
