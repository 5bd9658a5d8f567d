#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "convert/table_plan.h"
#include "copy/progress.h"
#include "db/mysql.h"
#include "db/pg.h"
#include "engine/table_conversion.h"

namespace qb {

// One part of a table copied by several sessions at once: the rows its condition selects, committed
// on their own. Its name ("3/64 keys 1..600000 <digest of the condition>") is the state table's
// part: it carries what the ranges were cut from, so that a resume cuts the very same ranges
// whatever the source holds now.
struct CopyRange {
  std::string part;
  std::string where;
  // The same rows on the destination, by its column's name; none for a range of pages, which
  // the destination has no notion of.
  std::optional<std::string> targetWhere;
};

// The catalogue's size of a table: reltuples (reckoned from the file before the first ANALYZE)
// and its main fork's bytes.
struct TableSize {
  int64_t rows = -1;
  uint64_t bytes = 0;
  bool partitioned = false;
};

TableSize readTableSize(PgConnection& source, uint32_t oid);

// How many ranges a table of that size is cut into with `jobs` sessions; 0: it is copied whole.
// Ranges are many more than the sessions, so that a stop loses little and sessions that finish
// early find work. QB_SPLIT_ROWS, when set, is the threshold in rows instead of the default's.
size_t rangeCountFor(const TableSize& size, size_t jobs);

// The table's ranges, read at the connection's snapshot: by its single integer primary key, spread
// evenly between its smallest and largest value, else by the pages of its file (ctid), which every
// plain table has. The first and last ranges are open, so no row falls outside them. Empty when the
// table can be cut neither way (a partitioned table without such a key).
std::vector<CopyRange> planRanges(PgConnection& source, const TablePlan& plan, const TableSize& size, size_t count);

// The ranges an earlier run cut the table into, rebuilt from the names of the parts it recorded:
// rows added since beyond the ends fall into the first or the last, open, range. Throws DbError
// when the names are not of this plan's ranges.
std::vector<CopyRange> recordedRanges(const TablePlan& plan, const std::map<std::string, uint64_t>& parts);

// Copies one range in a destination transaction of its own; `progress` is told the rows read as
// they go, and the rows stored inside the transaction, before the commit, so the state table's
// record of the range commits with them. Returns the rows and how they went.
RangesCopied copyOneRange(PgConnection& source, MyConnection& target, const TablePlan& plan, const CopyRange& range,
                          CopyProgress& progress);

// Removes a recorded range from the destination, its rows and its state row in one transaction,
// so that it can be copied again (a range with a destination condition only).
void dropRange(MyConnection& target, const TablePlan& plan, const CopyRange& range);

// A split table that failed or was stopped holds the ranges that committed: it is dropped when this
// run created it, emptied otherwise. Never throws: the table's own failure is the one to report.
void clearSplitTable(MyConnection& target, const std::string& table, bool created) noexcept;

}  // namespace qb
