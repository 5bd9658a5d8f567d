#include "convert/row_size.h"

#include <algorithm>

namespace qb {

namespace {

constexpr int64_t kRecordHeader = 5;
constexpr int64_t kTransactionColumns = 6 + 7;  // DB_TRX_ID, DB_ROLL_PTR
constexpr int64_t kRowId = 6;                    // DB_ROW_ID, without a key to cluster on

int64_t nullBytes(const std::vector<RowColumn>& columns) {
  const auto nullable = std::count_if(columns.begin(), columns.end(), [](const RowColumn& c) { return c.nullable; });
  return (nullable + 7) / 8;
}

}  // namespace

int64_t rowBytes(const std::vector<RowColumn>& columns) {
  int64_t total = 0;
  for (const RowColumn& c : columns) total += c.type.rowBytes();
  return total + nullBytes(columns);
}

int64_t innodbRecordBytes(const std::vector<RowColumn>& columns, bool clusterKey) {
  int64_t total = kRecordHeader + kTransactionColumns + (clusterKey ? 0 : kRowId);
  for (const RowColumn& c : columns) total += c.type.recordBytes();
  return total + nullBytes(columns);
}

int64_t innodbRecordLimit(int64_t pageSize) {
  // Half of an empty page's free space, and never more than 16 KiB less one byte.
  constexpr int64_t kPageOverhead = 132, kLargestRecord = 16383;
  return std::min((pageSize - kPageOverhead) / 2, kLargestRecord);
}

}  // namespace qb
