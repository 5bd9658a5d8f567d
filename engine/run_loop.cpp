#include "engine/run_loop.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>

#include "engine/claimed_names.h"
#include "engine/split_copy.h"
#include "engine/verify_table.h"
#include "engine/workers.h"

namespace qb {

namespace {

// Passes a door's conversion through and keeps the failure it was told, which the loop needs
// whatever the door does with it.
class RecordingConversion final : public TableConversion {
 public:
  using Splitter = std::function<std::optional<RangesCopied>(TableConversion&, PgConnection&, MyConnection&,
                                                             const TablePlan&, bool&)>;
  RecordingConversion(TableConversion& inner, Splitter splitter) : inner_(inner), splitter_(std::move(splitter)) {}

  bool createSchema() const override { return inner_.createSchema(); }
  bool addColumns() const override { return inner_.addColumns(); }
  bool erase() const override { return inner_.erase(); }
  bool copyRows() const override { return inner_.copyRows(); }
  bool sendIndexes() const override { return inner_.sendIndexes(); }
  bool sendToTarget() const override { return inner_.sendToTarget(); }
  Conventions conventions() const override { return inner_.conventions(); }
  void statement(StatementRole role, const std::string& text) override { inner_.statement(role, text); }
  void failed(const DbError& error) override {
    failure_ = error;
    inner_.failed(error);
  }
  void setProgress(int value) override { inner_.setProgress(value); }
  void yield() override { inner_.yield(); }
  bool stopRequested() const override { return inner_.stopRequested(); }
  void rowsRead(int64_t count) override { inner_.rowsRead(count); }
  void planned(const TablePlan& plan) override { inner_.planned(plan); }
  void rowsStored(uint64_t count) override { inner_.rowsStored(count); }
  std::optional<RangesCopied> copyInRanges(PgConnection& source, MyConnection& target, const TablePlan& plan,
                                           bool& begun) override {
    return splitter_(*this, source, target, plan, begun);
  }
  std::map<std::string, uint64_t> rangesDone() const override { return inner_.rangesDone(); }
  void rangeStored(MyConnection& target, const std::string& part, uint64_t rows) override {
    inner_.rangeStored(target, part, rows);
  }
  bool recordsRanges() const override { return inner_.recordsRanges(); }

  const std::optional<DbError>& failure() const { return failure_; }

 private:
  TableConversion& inner_;
  Splitter splitter_;
  std::optional<DbError> failure_;
};

class Loop {
 public:
  Loop(const std::vector<RunConnections>& workers, RunObserver& observer, const TableWork& work)
      : workers_(workers), observer_(observer), work_(work), claimed_(observer.conventions()) {}

  RunSummary operator()() {
    runWorkers(workers_.size(), [this](size_t worker) {
      try {
        work(worker);
      } catch (...) {
        // The others take no more tables; the first such failure leaves the run once they are done.
        {
          const std::lock_guard lock(mutex_);
          aborted_ = true;
        }
        changed_.notify_all();
        throw;
      }
    });
    // Every worker has ended; tables left mean each of them lost the destination or its rollback.
    if (summary_.lost && !summary_.stopped) {
      if (observer_.stopAsked())
        summary_.stopped = true;
      else
        while (const std::optional<RunTable> table = observer_.next()) observer_.unreached(*table, *summary_.lost);
    }
    return summary_;
  }

 private:
  struct Taken {
    RunTable table;
    std::optional<DbError> taken;  // the name belongs to an earlier table
  };

  // A table copied in ranges: the worker that took it hands them out here, copies them too, and
  // waits for the ones others took. On a resume, the ranges from `copies` on were copied by the
  // earlier run: each is compared with the source at this run's snapshot, and copied again if it
  // differs.
  struct Split {
    Split(TableConversion& c, const TablePlan& p, size_t o) : conversion(c), plan(p), owner(o) {}
    TableConversion& conversion;
    const TablePlan& plan;
    size_t owner;
    std::vector<CopyRange> ranges;
    size_t copies = 0;
    std::vector<FingerprintColumn> columns;  // compared, for the kept ranges
    size_t next = 0;
    size_t running = 0;
    uint64_t rows = 0;
    std::optional<DbError> error;
    bool stopped = false;
    std::optional<CopyPath> path;  // of the ranges copied
    // The rows read so far over all its ranges, told the table's door under `shownMutex` from
    // whichever worker reads them.
    std::mutex shownMutex;
    uint64_t shown = 0;
  };
  struct RangeOf {
    Split* split;
    size_t index;
  };
  struct Work {
    std::optional<Taken> table;
    std::optional<RangeOf> range;
  };

  // Under the lock.
  std::optional<size_t> nextRange(Split& split) {
    if (split.error || split.stopped || split.next >= split.ranges.size()) return std::nullopt;
    ++split.running;
    return split.next++;
  }

  // The next range of a split table, else the next table, under the lock, so that tables are
  // handed out, and their names claimed, in the observer's order. Ranges come first: the table they
  // belong to sets the end of the run. A worker without either waits while tables are converting,
  // as one of them may still be split.
  Work take() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (aborted_) return {};
      for (Split* split : splits_)
        if (const std::optional<size_t> index = nextRange(*split)) return {std::nullopt, RangeOf{split, *index}};
      if (summary_.stopped) return {};
      if (observer_.stopAsked()) {
        summary_.stopped = true;
        return {};
      }
      if (!exhausted_) {
        if (std::optional<RunTable> table = observer_.next()) {
          std::optional<DbError> taken = claimed_.claim(table->source.name);
          ++converting_;
          return {Taken{std::move(*table), std::move(taken)}, std::nullopt};
        }
        exhausted_ = true;
      }
      if (converting_ == 0) return {};
      changed_.wait(lock);
    }
  }

  bool stopAsked() {
    const std::lock_guard lock(mutex_);
    return summary_.stopped || observer_.stopAsked();
  }

  // Adds what a range read since it last said (`said`, the range's own count) to the table's rows.
  static void show(Split& split, uint64_t& said, uint64_t count) {
    if (count <= said) return;  // a range tried again reads from its start
    const std::lock_guard lock(split.shownMutex);
    split.shown += count - said;
    said = count;
    split.conversion.rowsRead(static_cast<int64_t>(split.shown));
  }

  // A range an earlier run copied: kept when it holds the source's rows at this snapshot, else
  // emptied and copied again. Its rows either way.
  RangesCopied keepOrCopyAgain(const RunConnections& connections, const Split& split, const CopyRange& part,
                           CopyProgress& progress) {
    if (stopAsked()) throw RunStopped{};
    const RangeComparison compared =
        CompareRange(connections.source, connections.target, split.plan, split.columns, part.where, *part.targetWhere);
    if (compared.equal) return {static_cast<uint64_t>(compared.sourceRows), std::nullopt};
    dropRange(connections.target, split.plan, part);
    return copyOneRange(connections.source, connections.target, split.plan, part, progress);
  }

  // Copies one range on the worker's connections; false when they are lost.
  bool copyRange(size_t worker, const RangeOf& range) {
    Split& split = *range.split;
    const RunConnections& connections = workers_[worker];
    const CopyRange& part = split.ranges[range.index];
    class Progress final : public CopyProgress {
     public:
      Progress(Loop& loop, Split& split, MyConnection& target, const std::string& part)
          : loop_(loop), split_(split), target_(target), part_(part) {}
      void setProgress(int) override {}
      void yield() override {}
      bool stopRequested() const override { return loop_.stopAsked(); }
      void rowsRead(int64_t count) override { show(split_, said, static_cast<uint64_t>(count)); }
      void rowsStored(uint64_t count) override { split_.conversion.rangeStored(target_, part_, count); }

      uint64_t said = 0;

     private:
      Loop& loop_;
      Split& split_;
      MyConnection& target_;
      const std::string& part_;
    } progress(*this, split, connections.target, part.part);
    std::optional<DbError> error;
    bool stopped = false;
    RangesCopied copied;
    // Another worker's session has its foreign-key checks on; the owner's are as the table needs.
    const bool helper = worker != split.owner;
    try {
      if (helper) connections.target.execute("SET foreign_key_checks = 0");
      copied = range.index < split.copies ? copyOneRange(connections.source, connections.target, split.plan, part, progress)
                                          : keepOrCopyAgain(connections, split, part, progress);
      show(split, progress.said, copied.rows);
    } catch (const RunStopped&) {
      stopped = true;
    } catch (const DbError& e) {
      if (stopAsked())
        stopped = true;
      else
        error = e;
    }
    if (helper && connections.target.isOpen()) {
      try {
        connections.target.execute("SET foreign_key_checks = 1");
      } catch (const DbError&) {
        // A session that cannot take it is lost; its next table finds out.
      }
    }
    const bool lost = error && connectionLost(error->number());
    {
      const std::lock_guard lock(mutex_);
      split.rows += copied.rows;
      if (copied.path) split.path = copied.path;
      if (stopped) split.stopped = summary_.stopped = true;
      if (error && !split.error) split.error = error;
      if (lost && helper && !summary_.lost) summary_.lost = error;
      --split.running;
    }
    changed_.notify_all();
    if (lost && helper) observer_.lost(worker, *error);
    return !(lost && helper);
  }

  // The owner's side of a split table: nothing when the table is copied whole.
  std::optional<RangesCopied> splitCopy(size_t worker, TableConversion& conversion, PgConnection& source,
                                        MyConnection& target, const TablePlan& plan, bool& begun) {
    const std::map<std::string, uint64_t> done = conversion.rangesDone();
    // One job copies a table whole, unless an earlier run left ranges of it: no query for its size.
    if (done.empty() && workers_.size() < 2) return std::nullopt;
    Split split(conversion, plan, worker);
    if (done.empty()) {
      const TableSize size = readTableSize(source, plan.source.oid);
      const size_t count = rangeCountFor(size, workers_.size());
      if (count == 0) return std::nullopt;
      split.ranges = planRanges(source, plan, size, count);
      if (split.ranges.empty()) return std::nullopt;
      split.copies = split.ranges.size();
    } else {
      // The earlier run's ranges are in the table: a failure from here on empties it.
      begun = true;
      // Those it recorded done go last, to be compared.
      split.ranges = recordedRanges(plan, done);
      split.copies = static_cast<size_t>(
          std::stable_partition(split.ranges.begin(), split.ranges.end(),
                                [&](const CopyRange& range) { return !done.count(range.part); }) -
          split.ranges.begin());
    }
    // Ranges of pages are the source's own: the kept ones are taken as they are, and the whole
    // table is compared once the others are copied.
    const bool byPages = !split.ranges.front().targetWhere;
    uint64_t kept = 0;
    if (byPages) {
      for (size_t i = split.copies; i < split.ranges.size(); ++i) kept += done.at(split.ranges[i].part);
      split.ranges.resize(split.copies);
    } else if (split.copies < split.ranges.size()) {
      split.columns = verifiedColumns(target, plan);
    }
    begun = true;
    {
      const std::lock_guard lock(mutex_);
      splits_.push_back(&split);
    }
    changed_.notify_all();
    for (;;) {
      std::optional<size_t> index;
      {
        const std::lock_guard lock(mutex_);
        index = nextRange(split);
      }
      if (!index) break;
      copyRange(worker, {&split, *index});
    }
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return split.running == 0; });
      std::erase(splits_, &split);
    }
    if (split.error) throw *split.error;
    if (split.stopped) {
      // Its committed ranges stay for --resume where the state table records them.
      if (conversion.recordsRanges()) {
        const std::lock_guard lock(mutex_);
        keptWhenStopped_[worker] = {kept + split.rows, split.path};
      }
      throw RunStopped{};
    }
    // Kept pages were read at the earlier run's moment: the whole table must match the source at
    // this one, else it fails, emptied, and the next run copies it whole.
    if (byPages && !done.empty() && !VerifyTable(source, target, plan).rowsEqual)
      throw DbError(err::kProviderFailure,
                    "the source changed since the earlier run copied part of the table: it was emptied, and the "
                    "next run copies it whole");
    return RangesCopied{kept + split.rows, split.path};
  }

  TableEnding convert(size_t worker, const Taken& taken, const TableStart& start) {
    TableEnding ending;
    if (taken.taken) {
      start.conversion.failed(*taken.taken);
      ending.error = taken.taken;
      return ending;
    }
    if (work_) return work_(worker, taken.table, start);
    const RunConnections& connections = workers_[worker];
    RecordingConversion conversion(start.conversion, [this, worker](TableConversion& c, PgConnection& source,
                                                                    MyConnection& target, const TablePlan& plan,
                                                                    bool& begun) {
      return splitCopy(worker, c, source, target, plan, begun);
    });
    try {
      ending.outcome = ConvertTable(connections.source, connections.target, conversion, taken.table.source,
                                    start.progressTotal);
      ending.end = ending.outcome.ok ? TableEnd::Converted : TableEnd::Failed;
      ending.error = conversion.failure();
    } catch (const RunStopped&) {
      ending.end = TableEnd::Stopped;
      const std::lock_guard lock(mutex_);
      summary_.stopped = true;
      if (const auto kept = keptWhenStopped_.find(worker); kept != keptWhenStopped_.end()) {
        ending.outcome.rowsCopied = kept->second.rows;
        ending.outcome.rowPath = kept->second.path;
        keptWhenStopped_.erase(kept);
      }
    } catch (const DbError& e) {
      ending.error = e;
      ending.rollbackFailed = true;
    }
    return ending;
  }

  void work(size_t worker) {
    for (;;) {
      Work item = take();
      if (item.range) {
        if (!copyRange(worker, *item.range)) return;
        continue;
      }
      if (!item.table) return;
      const std::optional<Taken>& taken = item.table;
      // The table is done converting however this ends: a worker waiting for ranges may leave.
      struct Done {
        Loop& loop;
        ~Done() {
          {
            const std::lock_guard lock(loop.mutex_);
            --loop.converting_;
          }
          loop.changed_.notify_all();
        }
      } done{*this};
      const TableStart start = observer_.started(worker, taken->table);
      const TableEnding ending = convert(worker, *taken, start);
      const bool lost = ending.error && connectionLost(ending.error->number());
      if (lost) {
        {
          const std::lock_guard lock(mutex_);
          if (!summary_.lost) summary_.lost = ending.error;
        }
        observer_.lost(worker, *ending.error);
      }
      observer_.ended(worker, taken->table, ending);
      if (lost || ending.rollbackFailed) return;
    }
  }

  const std::vector<RunConnections>& workers_;
  RunObserver& observer_;
  const TableWork& work_;
  std::mutex mutex_;
  std::condition_variable changed_;  // a split table's ranges were handed out or ended, or a table ended
  std::vector<Split*> splits_;
  size_t converting_ = 0;  // tables taken and not ended
  bool exhausted_ = false;  // the observer has no table left
  ClaimedNames claimed_;
  bool aborted_ = false;
  RunSummary summary_;
  std::map<size_t, RangesCopied> keptWhenStopped_;  // by the worker whose split table stopped
};

}  // namespace

RunSummary RunTables(const std::vector<RunConnections>& workers, RunObserver& observer, const TableWork& work) {
  return Loop(workers, observer, work)();
}

}  // namespace qb
