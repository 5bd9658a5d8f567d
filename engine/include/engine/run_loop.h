#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "db/error.h"
#include "db/mysql.h"
#include "db/pg.h"
#include "db/source_table.h"
#include "engine/table_conversion.h"

namespace qb {

// One worker's own pair of connections: a table's rows go through one destination session.
struct RunConnections {
  PgConnection& source;
  MyConnection& target;
};

// A table the run hands to a worker.
struct RunTable {
  size_t position = 0;  // the door's own place for it: the window's row, the command line's list index
  TableRef source;      // its name is also the one its destination name is claimed by
};

// What a door hands the worker that takes a table.
struct TableStart {
  TableConversion& conversion;  // the door's answers for the table, and where its statements go
  int32_t progressTotal = 0;    // the row count the copy's progress is measured against
};

enum class TableEnd { Converted, Failed, Stopped };

struct TableEnding {
  TableEnd end = TableEnd::Failed;
  TableOutcome outcome;          // ConvertTable's answer; empty when the table was not tried
  std::optional<DbError> error;  // why it failed: its own failure, a taken name, a failed rollback
  bool rollbackFailed = false;   // the error is the rollback's: the worker's connections are done for
};

// What the run loop needs of a door. next() and stopAsked() are asked by one worker at a time; the
// others are called on the worker's own thread, so a door with several workers guards what they share.
class RunObserver {
 public:
  virtual ~RunObserver() = default;
  // The next table of the run, or none once there is no more. Asked each time a worker is free, so
  // a door may read its list afresh at every table.
  virtual std::optional<RunTable> next() = 0;
  // Asked before a worker takes a table; once true no table is taken.
  virtual bool stopAsked() const = 0;
  // The worker begins the table. May throw: the run then ends, every worker finished, with that.
  virtual TableStart started(size_t worker, const RunTable& table) = 0;
  // The table ended; after lost() when it lost the destination. May throw, as started().
  virtual void ended(size_t worker, const RunTable& table, const TableEnding& ending) = 0;
  // The worker's destination went away: it takes no more tables.
  virtual void lost(size_t /*worker*/, const DbError& /*error*/) {}
  // A table no worker reached because every one of them had lost the destination; `lost` is the
  // first worker's error.
  virtual void unreached(const RunTable& table, const DbError& lost) = 0;
  // The run's conventions, by which the destination names are claimed.
  virtual Conventions conventions() const { return {}; }
};

struct RunSummary {
  bool stopped = false;          // a stop was asked for: tables may have been left untaken
  std::optional<DbError> lost;   // the first lost destination's error
};

// What a worker does with a table it took, in place of converting it (a verification of an earlier
// copy); told the worker and what the observer's started() answered.
using TableWork = std::function<TableEnding(size_t worker, const RunTable& table, const TableStart& start)>;

// Converts the observer's tables (or does `work` with them), in its order, on one worker per pair of connections; worker 0 runs
// on the calling thread (the window's yields must), the others on threads of their own. A table
// whose destination name an earlier table of the run took fails without being tried. A worker whose
// destination is lost, or whose rollback failed, takes no more tables; once every worker has ended
// that way, the tables left are unreached (not after a stop). Returns when every worker has ended;
// what an observer threw is rethrown then.
RunSummary RunTables(const std::vector<RunConnections>& workers, RunObserver& observer, const TableWork& work = {});

}  // namespace qb
