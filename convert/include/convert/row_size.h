#pragma once

#include <cstdint>
#include <vector>

#include "types/my_type.h"

namespace qb {

// MySQL's limit on the bytes of a row, counting every column but the parts of TEXT and BLOB
// columns kept apart from the row, whatever the storage engine.
inline constexpr int64_t kMaxRowBytes = 65535;

struct RowColumn {
  MyType type;
  bool nullable = false;
};

// The bytes MySQL counts against kMaxRowBytes for a table of these utf8mb4 columns: the most each
// column can take (four bytes a character), its length bytes, TEXT and BLOB columns by their
// length and pointer only, and one bit per nullable column.
int64_t rowBytes(const std::vector<RowColumn>& columns);

// The most bytes a record of the table's clustered index can take in InnoDB (ROW_FORMAT=DYNAMIC, the
// default): columns that can pass 255 bytes by their off-page reference, the others whole, plus the
// record's header, null bits and InnoDB's own columns. clusterKey: the table has a primary key or a
// unique key of NOT NULL columns at creation, else InnoDB adds a row id. With innodb_strict_mode a
// table whose records can reach innodbRecordLimit is refused.
int64_t innodbRecordBytes(const std::vector<RowColumn>& columns, bool clusterKey);

// The bytes an InnoDB record must stay below, for the server's innodb_page_size.
int64_t innodbRecordLimit(int64_t pageSize);

}  // namespace qb
