#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "db/error.h"
#include "db/mysql.h"
#include "db/pg.h"
#include "engine/foreign_keys.h"
#include "engine/run_loop.h"
#include "engine/run_results.h"
#include "engine/run_settings.h"
#include "engine/run_state.h"

namespace qb {

// One worker's connections: the pair a table goes through, and another session on the same
// destination database on which a verification sums half the rows (none: one session does it all).
struct SessionPair {
  PgConnection& source;
  MyConnection& target;
  MyConnection* verifyTarget = nullptr;
};

// The source's snapshot could not be taken: the run has touched nothing.
struct SnapshotUnavailable {
  DbError error;
};

// --resume could not read or make the destination's run state table: the run has touched nothing.
struct RunStateUnavailable {
  DbError error;
};

// What a run session needs of a door: its tables, in its order, and what it shows of them. As with
// RunObserver, next() and stopAsked() are asked by one worker at a time, the others on the worker's
// own thread. A verification of an earlier copy (verifyOnly) asks only next() and stopAsked().
class SessionObserver {
 public:
  virtual ~SessionObserver() = default;
  // The next table, or none once there is no more; its position is its place in the session's results.
  virtual std::optional<RunTable> next() = 0;
  virtual bool stopAsked() const = 0;
  // The worker begins the table: the door's answers (check boxes, options) and where its
  // statements and progress go.
  virtual TableStart started(size_t worker, const RunTable& table, const TableResult& result) = 0;
  // The table converted and is being compared with its copy.
  virtual void verifying(size_t /*position*/) {}
  // The table ended, with its result as the session keeps it (the door may add to its error text).
  virtual void ended(size_t worker, const RunTable& table, const TableEnding& ending, TableResult& result) = 0;
  // The worker's destination went away: it takes no more tables.
  virtual void lost(size_t /*worker*/, const DbError& /*error*/) {}
  // A table no worker reached once every one had lost the destination; its result is not started.
  virtual void unreached(const RunTable& table, const DbError& lost, const TableResult& result) = 0;
  // Every table has ended; what stays behind and the foreign keys come next.
  virtual void tablesDone() {}
};

// A run of a door's tables and what follows them: the tables converted on one worker per pair at
// one snapshot of the source (or, with verifyOnly, an earlier copy compared with them), each
// verified after its copy when asked, then what the run's schemas hold that stays behind, then the
// foreign keys, kept as data, applied or held for the script. The statements the destination does
// not get are kept for the door's script file or standard output. The results are the door's list
// (position by position), grown as the observer hands out new positions.
class RunSession final : private RunObserver {
 public:
  RunSession(const RunSettings& settings, std::vector<SessionPair> pairs, std::vector<TableResult>& results,
             RunRecord& record);
  ~RunSession() override;

  // The whole run; throws SnapshotUnavailable before any table, or what the observer threw.
  RunSummary run(SessionObserver& observer);

  // The source could not list its schemas' views and functions: the list of what stayed behind is short.
  const std::optional<DbError>& schemaError() const { return schemaError_; }
  // The foreign keys not sent because their referenced table is neither converted nor there, named
  // with why; empty when none.
  const std::string& keysLeftOut() const { return keysLeftOut_; }
  // What sending the foreign keys came to; none when they were not sent.
  const std::optional<ForeignKeyOutcome>& keysSent() const { return keysSent_; }
  // Every key still to be added (after those left out), table by table.
  std::vector<TableKeys> keys() const;
  // False when the keys the settings said to apply failed.
  bool keysOk() const { return keysOk_; }

  // The script of a dry run without its head: each table's statements, the foreign keys when
  // scripted, and what stayed behind as comments.
  std::string scriptText() const;
  // What goes to standard output: the index statements held back, and the foreign keys when
  // scripted on a run that sends the rest.
  std::string heldText() const;
  // The tables a stop caught after their drop was sent: they are left empty.
  std::vector<std::string> droppedTables() const;

 private:
  class Table;
  struct Kept;
  struct Worker;

  std::optional<RunTable> next() override;
  bool stopAsked() const override;
  TableStart started(size_t worker, const RunTable& table) override;
  void ended(size_t worker, const RunTable& table, const TableEnding& ending) override;
  void lost(size_t worker, const DbError& error) override;
  void unreached(const RunTable& table, const DbError& lost) override;
  Conventions conventions() const override { return settings_.conventions; }

  TableResult& resultAt(size_t position);
  TableEnding verifyEarlierCopy(size_t worker, const RunTable& table);
  void readSchemaLeftBehind();
  void finishConstraints();
  void leaveOutKeysToMissingTables();
  void leaveOutKeysThere();
  void openState();
  void closeState();
  void distinguishKeyNames();
  void compareDefinitions(MyConnection& target, const TablePlan& plan, TableVerification& v, bool keys) const;
  void compareForeignKeys(MyConnection& target);
  MyConnection* openTarget() const;

  RunSettings settings_;
  std::vector<SessionPair> pairs_;
  std::vector<TableResult>& results_;
  RunRecord& record_;
  SessionObserver* observer_ = nullptr;
  std::vector<Kept> kept_;  // beside each result
  std::vector<std::unique_ptr<Worker>> workers_;
  std::vector<std::string> schemas_;  // of the tables read, in the order first met
  std::mutex mutex_;                  // workers end their tables at once
  std::optional<DbError> schemaError_;
  std::string keysLeftOut_;
  std::optional<ForeignKeyOutcome> keysSent_;
  bool keysOk_ = true;
  std::optional<RunState> state_;  // when the settings record the run's progress
  std::map<uint32_t, std::string> marks_;
};

}  // namespace qb
