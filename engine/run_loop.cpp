#include "engine/run_loop.h"

#include <mutex>

#include "engine/claimed_names.h"
#include "engine/workers.h"

namespace qb {

namespace {

// Passes a door's conversion through and keeps the failure it was told, which the loop needs
// whatever the door does with it.
class RecordingConversion final : public TableConversion {
 public:
  explicit RecordingConversion(TableConversion& inner) : inner_(inner) {}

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

  const std::optional<DbError>& failure() const { return failure_; }

 private:
  TableConversion& inner_;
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
        const std::lock_guard lock(mutex_);
        aborted_ = true;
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

  // The next table under the lock, so that tables are handed out, and their names claimed, in the
  // observer's order.
  std::optional<Taken> take() {
    const std::lock_guard lock(mutex_);
    if (aborted_ || summary_.stopped) return std::nullopt;
    if (observer_.stopAsked()) {
      summary_.stopped = true;
      return std::nullopt;
    }
    std::optional<RunTable> table = observer_.next();
    if (!table) return std::nullopt;
    std::optional<DbError> taken = claimed_.claim(table->source.name);
    return Taken{std::move(*table), std::move(taken)};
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
    RecordingConversion conversion(start.conversion);
    try {
      ending.outcome = ConvertTable(connections.source, connections.target, conversion, taken.table.source,
                                    start.progressTotal);
      ending.end = ending.outcome.ok ? TableEnd::Converted : TableEnd::Failed;
      ending.error = conversion.failure();
    } catch (const RunStopped&) {
      ending.end = TableEnd::Stopped;
      const std::lock_guard lock(mutex_);
      summary_.stopped = true;
    } catch (const DbError& e) {
      ending.error = e;
      ending.rollbackFailed = true;
    }
    return ending;
  }

  void work(size_t worker) {
    while (const std::optional<Taken> taken = take()) {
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
  ClaimedNames claimed_;
  bool aborted_ = false;
  RunSummary summary_;
};

}  // namespace

RunSummary RunTables(const std::vector<RunConnections>& workers, RunObserver& observer, const TableWork& work) {
  return Loop(workers, observer, work)();
}

}  // namespace qb
