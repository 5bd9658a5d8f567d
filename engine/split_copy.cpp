#include "engine/split_copy.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <set>

#include "copy/row_copy.h"
#include "db/pg_types.h"
#include "db/transaction.h"
#include "engine/planning.h"
#include "engine/range_basis.h"
#include "engine/run_state.h"

namespace qb {

namespace {

// Below either size a table is copied whole: one stream already takes a table of this size in a
// few seconds, and cutting it costs a query and a commit a range.
constexpr int64_t kSplitRows = 250'000;
constexpr uint64_t kSplitBytes = 128ull * 1024 * 1024;
constexpr uint64_t kBytesPerRowAtLeast = 64;
// A range should be worth its own COPY and commit (and there are up to kRangesPerJob a session).
constexpr int64_t kRowsPerRange = 25'000;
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

// The table's single integer primary key: its position among the columns.
std::optional<size_t> splitKey(const SourceTable& table) {
  if (!table.primaryKey || table.primaryKey->columns.size() != 1) return std::nullopt;
  const size_t at = table.primaryKey->columns[0].position;
  if (!integerKey(table.columns.at(at).type.oid)) return std::nullopt;
  return at;
}

// The n ranges cut from the basis, the first and last open; bounds that fall together are one.
std::vector<CopyRange> rangesOf(const TablePlan& plan, const RangeBasis& basis, size_t count) {
  const std::string named = rangeBasisText(basis);
  if (basis.kind == RangeBasis::Kind::NoKeys) return {{"1/1 " + named + " " + tableFingerprint("", ""), "", ""}};
  std::vector<std::string> bounds;
  const auto add = [&](std::string text) {
    if (bounds.empty() || bounds.back() != text) bounds.push_back(std::move(text));
  };
  std::string column, cast;
  std::optional<std::string> targetColumn;
  if (basis.kind == RangeBasis::Kind::Keys) {
    const size_t key = splitKey(plan.source).value();
    column = pgQuoteIdent(plan.source.columns.at(key).field.name);
    targetColumn = myQuoteIdent(plan.names.columns.at(key));
    const __int128 span = static_cast<__int128>(basis.high) - basis.low + 1;
    for (size_t i = 1; i < count; ++i)
      add(std::to_string(static_cast<int64_t>(basis.low + span * static_cast<__int128>(i) / static_cast<__int128>(count))));
  } else {
    column = "ctid";
    cast = "::tid";
    for (size_t i = 1; i < count; ++i)
      add("'(" + std::to_string(static_cast<int64_t>(basis.high * static_cast<__int128>(i) / static_cast<__int128>(count))) +
          ",0)'");
  }
  const size_t n = bounds.size() + 1;
  std::vector<CopyRange> ranges;
  for (size_t i = 0; i < n; ++i) {
    std::string where, targetWhere;
    const auto bound = [&](const std::string& op, const std::string& value) {
      where += (where.empty() ? "" : " AND ") + column + op + value + cast;
      if (targetColumn) targetWhere += (targetWhere.empty() ? "" : " AND ") + *targetColumn + op + value;
    };
    if (i > 0) bound(" >= ", bounds[i - 1]);
    if (i + 1 < n) bound(" < ", bounds[i]);
    ranges.push_back({std::to_string(i + 1) + "/" + std::to_string(n) + " " + named + " " + tableFingerprint("", where),
                      where, targetColumn ? std::optional(targetWhere) : std::nullopt});
  }
  return ranges;
}

// Passes the stop, the rows read and the range's stored rows through, and keeps their count; the
// bar's share is the owner's business.
class RangeProgress final : public CopyProgress {
 public:
  RangeProgress(CopyProgress& inner, uint64_t& rows) : inner_(inner), rows_(rows) {}
  void setProgress(int) override {}
  void yield() override {}
  bool stopRequested() const override { return inner_.stopRequested(); }
  void rowsRead(int64_t count) override { inner_.rowsRead(count); }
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
  if (const std::optional<size_t> key = splitKey(table)) {
    const std::string column = pgQuoteIdent(table.columns.at(*key).field.name);
    PgResult r = source.exec(source.snapshotReadPrefix() + "SELECT min(" + column + ")::text, max(" + column +
                             ")::text FROM " + fromOf(plan));
    // An empty table has nothing to cut; one range reads what it holds.
    if (r.isNull(0, 0)) return rangesOf(plan, {}, 1);
    return rangesOf(plan, {RangeBasis::Kind::Keys, number<int64_t>(r.value(0, 0), 0), number<int64_t>(r.value(0, 1), 0)},
                    count);
  }
  if (size.partitioned) return {};
  // The pages of the file now: the snapshot's rows are in them (vacuum cuts off no page a snapshot
  // still sees), and rows added since fall into the last, open range, where the snapshot hides them.
  PgResult r = source.execParams("SELECT pg_relation_size($1::oid) / current_setting('block_size')::bigint",
                                 {std::to_string(table.oid)});
  return rangesOf(plan, {RangeBasis::Kind::Pages, 0, number<int64_t>(r.value(0, 0), 0)}, count);
}

std::vector<CopyRange> recordedRanges(const TablePlan& plan, const std::map<std::string, uint64_t>& parts) {
  const DbError unreadable(err::kProviderFailure, "the ranges an earlier run copied cannot be read");
  if (parts.empty()) throw unreadable;
  const std::optional<std::pair<RangeBasis, size_t>> basis = rangeBasisOf(parts.begin()->first);
  if (!basis || (basis->first.kind == RangeBasis::Kind::Keys && !splitKey(plan.source))) throw unreadable;
  std::vector<CopyRange> ranges = rangesOf(plan, basis->first, basis->second);
  // Every recorded part must be one of them, or its rows would be copied again beside it.
  for (const auto& recorded : parts)
    if (std::none_of(ranges.begin(), ranges.end(), [&](const CopyRange& range) { return range.part == recorded.first; }))
      throw unreadable;
  return ranges;
}

RangesCopied copyOneRange(PgConnection& source, MyConnection& target, const TablePlan& plan, const CopyRange& range,
                          CopyProgress& progress) {
  CopyTable table = copyTableOf(plan);
  table.where = range.where;
  for (int attempt = 1;; ++attempt) {
    MyTransaction transaction(target);
    uint64_t rows = 0;
    RangeProgress rangeProgress(progress, rows);
    try {
      const CopyPath path = CopyRows(source, transaction, table, 0, rangeProgress);
      return {rows, path};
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

void dropRange(MyConnection& target, const TablePlan& plan, const CopyRange& range) {
  const std::string& where = range.targetWhere.value();
  for (int attempt = 1;; ++attempt) {
    MyTransaction transaction(target);  // rolled back unless committed
    try {
      transaction.begin();
      target.execute("DELETE FROM " + myQuoteIdent(plan.names.table) + (where.empty() ? "" : " WHERE " + where));
      RunState::forgetPart(target, plan.names.table, range.part);
      transaction.commit();
      return;
    } catch (const DbError& e) {
      // The delete locks the gap beside the range, which a session loading the next one may want.
      if (!kRetried.count(e.number()) || attempt == kAttempts) throw;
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
