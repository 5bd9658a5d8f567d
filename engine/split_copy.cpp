#include "engine/split_copy.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <set>

#include "copy/row_copy.h"
#include "db/pg_types.h"
#include "db/transaction.h"
#include "engine/planning.h"
#include "engine/run_state.h"

namespace qb {

namespace {

// Below either size a table is copied whole: one stream already takes a table of this size in a
// few seconds, and cutting it costs a query and a commit a range.
constexpr int64_t kSplitRows = 250'000;
constexpr uint64_t kSplitBytes = 128ull * 1024 * 1024;
constexpr uint64_t kBytesPerRowAtLeast = 64;
// A range should be worth its own COPY and commit...
constexpr int64_t kRowsPerRange = 25'000;
// ... and there are up to this many a session: a stop loses at most the ranges in flight.
constexpr size_t kRangesPerJob = 8;
// A range that deadlocked (1213) or waited out its lock (1205) is tried again, this many times in all.
const std::set<long> kRetried = {1213, 1205};
constexpr int kAttempts = 5;

template <typename T>
T number(std::string_view text, T otherwise) {
  T value = otherwise;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

bool integerKey(uint32_t oid) { return oid == pgtype::kInt2 || oid == pgtype::kInt4 || oid == pgtype::kInt8; }

std::string fromOf(const TablePlan& plan) {
  return pgQuoteIdent(plan.source.schema) + "." + pgQuoteIdent(plan.source.name);
}

// Turns the bounds b_1 .. b_{n-1} into n conditions, the first and last open.
std::vector<CopyRange> rangesBetween(const std::vector<std::string>& bounds, const std::string& column,
                                     const std::string& cast) {
  const size_t n = bounds.size() + 1;
  std::vector<CopyRange> ranges;
  for (size_t i = 0; i < n; ++i) {
    std::string where;
    if (i > 0) where = column + " >= " + bounds[i - 1] + cast;
    if (i + 1 < n) where += (where.empty() ? "" : " AND ") + column + " < " + bounds[i] + cast;
    ranges.push_back({std::to_string(i + 1) + "/" + std::to_string(n) + " " + tableFingerprint("", where), where});
  }
  return ranges;
}

// Passes the stop and the range's stored rows through, and keeps their count; the bar is the
// owner's business.
class RangeProgress final : public CopyProgress {
 public:
  RangeProgress(CopyProgress& inner, uint64_t& rows) : inner_(inner), rows_(rows) {}
  void setProgress(int) override {}
  void yield() override {}
  bool stopRequested() const override { return inner_.stopRequested(); }
  void rowsRead(int64_t) override {}
  void rowsStored(uint64_t count) override {
    rows_ = count;
    inner_.rowsStored(count);
  }

 private:
  CopyProgress& inner_;
  uint64_t& rows_;
};

}  // namespace

TableSize readTableSize(PgConnection& source, uint32_t oid) {
  PgResult r = source.execParams(
      "SELECT c.reltuples::bigint, pg_relation_size(c.oid), c.relkind = 'p' FROM pg_class c WHERE c.oid = $1::oid",
      {std::to_string(oid)});
  TableSize size;
  if (r.rows() == 0) return size;
  size.bytes = number<uint64_t>(r.value(0, 1), 0);
  size.rows = number<int64_t>(r.value(0, 0), -1);
  // Never analyzed: its rows reckoned from its file, at no less than a row's header and a few fields.
  if (size.rows < 0) size.rows = static_cast<int64_t>(size.bytes / kBytesPerRowAtLeast);
  size.partitioned = r.value(0, 2) == "t";
  return size;
}

size_t rangeCountFor(const TableSize& size, size_t jobs) {
  int64_t threshold = kSplitRows;
  uint64_t bytesThreshold = kSplitBytes;
  if (const char* set = std::getenv("QB_SPLIT_ROWS")) {
    threshold = number<int64_t>(set, kSplitRows);
    bytesThreshold = UINT64_MAX;
  }
  if (jobs < 2 || (size.rows < threshold && size.bytes < bytesThreshold)) return 0;
  const int64_t rows = std::max<int64_t>(size.rows, 0);
  return std::clamp<size_t>(static_cast<size_t>(rows / kRowsPerRange), jobs, kRangesPerJob * jobs);
}

std::vector<CopyRange> planRanges(PgConnection& source, const TablePlan& plan, const TableSize& size, size_t count) {
  if (count < 2) return {};
  const SourceTable& table = plan.source;
  if (table.primaryKey && table.primaryKey->columns.size() == 1 &&
      integerKey(table.columns.at(table.primaryKey->columns[0].position).type.oid)) {
    const std::string column = pgQuoteIdent(table.primaryKey->columns[0].name);
    PgResult r = source.exec(source.snapshotReadPrefix() + "SELECT min(" + column + ")::text, max(" + column +
                             ")::text FROM " + fromOf(plan));
    // An empty table has nothing to cut; one range reads what it holds.
    if (r.isNull(0, 0)) return {{"1/1 " + tableFingerprint("", ""), ""}};
    const __int128 low = number<int64_t>(r.value(0, 0), 0), high = number<int64_t>(r.value(0, 1), 0);
    const __int128 span = high - low + 1;
    std::vector<std::string> bounds;
    for (size_t i = 1; i < count; ++i) {
      const __int128 bound = low + span * static_cast<__int128>(i) / static_cast<__int128>(count);
      const std::string text = std::to_string(static_cast<int64_t>(bound));
      if (bounds.empty() || bounds.back() != text) bounds.push_back(text);
    }
    return rangesBetween(bounds, column, "");
  }
  if (size.partitioned) return {};
  // The pages of the file now: the snapshot's rows are in them (vacuum cuts off no page a snapshot
  // still sees), and rows added since fall into the last, open range, where the snapshot hides them.
  PgResult r = source.execParams("SELECT pg_relation_size($1::oid) / current_setting('block_size')::bigint",
                                 {std::to_string(table.oid)});
  const int64_t pages = number<int64_t>(r.value(0, 0), 0);
  std::vector<std::string> bounds;
  for (size_t i = 1; i < count; ++i) {
    const std::string text = "'(" + std::to_string(pages * static_cast<int64_t>(i) / static_cast<int64_t>(count)) + ",0)'";
    if (bounds.empty() || bounds.back() != text) bounds.push_back(text);
  }
  return rangesBetween(bounds, "ctid", "::tid");
}

size_t recordedRangeCount(const std::map<std::string, uint64_t>& parts) {
  for (const auto& [part, rows] : parts) {
    const size_t slash = part.find('/'), space = part.find(' ');
    if (slash != std::string::npos && space != std::string::npos && slash < space)
      return number<size_t>(std::string_view(part).substr(slash + 1, space - slash - 1), 0);
  }
  return 0;
}

uint64_t copyOneRange(PgConnection& source, MyConnection& target, const TablePlan& plan, const CopyRange& range,
                      CopyProgress& progress) {
  CopyTable table = copyTableOf(plan);
  table.where = range.where;
  for (int attempt = 1;; ++attempt) {
    MyTransaction transaction(target);
    uint64_t rows = 0;
    RangeProgress rangeProgress(progress, rows);
    try {
      CopyRows(source, transaction, table, 0, rangeProgress);
      return rows;
    } catch (const DbError& e) {
      try {
        transaction.rollback();
      } catch (const DbError&) {
      }
      // Sessions loading one table can deadlock; InnoDB rolled the range back whole, state row
      // and all, so it is read again at the snapshot and loaded again.
      if (!kRetried.count(e.number()) || attempt == kAttempts) throw;
    } catch (...) {
      try {
        transaction.rollback();
      } catch (const DbError&) {
      }
      throw;
    }
  }
}

void clearSplitTable(MyConnection& target, const std::string& table, bool created) noexcept {
  if (!target.isOpen()) return;
  // The ranges are forgotten first: a state table that names ranges the table lacks would let a
  // resume keep rows that are not there.
  try {
    RunState::forgetParts(target, table);
  } catch (const DbError&) {
    // No state table: a run that records nothing.
  }
  try {
    target.execute("SET foreign_key_checks = 0");
    target.execute((created ? "DROP TABLE IF EXISTS " : "DELETE FROM ") + myQuoteIdent(table));
    target.execute("SET foreign_key_checks = 1");
  } catch (const DbError&) {
  }
}

}  // namespace qb
