#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "db/connection_string.h"
#include "engine/run_loop.h"
#include "support/servers.h"

namespace qb {
namespace {

using test::ScratchDatabases;

std::string connectionId(MyConnection& target) {
  MyResult id = target.query("SELECT CONNECTION_ID()");
  std::vector<std::optional<std::string>> row;
  if (!id.next(row) || !row[0]) throw std::runtime_error("no connection id");
  return *row[0];
}

// Create the table, copy its rows, nothing else; no screen, no stop of its own.
class PlainConversion final : public TableConversion {
 public:
  bool createSchema() const override { return true; }
  bool addColumns() const override { return false; }
  bool erase() const override { return false; }
  bool copyRows() const override { return true; }
  bool sendIndexes() const override { return false; }
  bool sendToTarget() const override { return true; }
  Conventions conventions() const override { return {}; }
  void statement(StatementRole, const std::string&) override {}
  void failed(const DbError&) override {}
  void setProgress(int) override {}
  void yield() override {}
  bool stopRequested() const override { return false; }
};

// A door without a screen over a fixed list of tables, recording what the loop tells it from any
// worker's thread.
class FakeDoor final : public RunObserver {
 public:
  struct Ended {
    size_t worker;
    std::string table;
    TableEnd end;
    long error;  // 0: none
  };

  explicit FakeDoor(std::vector<std::string> tables, size_t workers)
      : tables_(std::move(tables)), conversions_(workers) {}

  std::optional<RunTable> next() override {
    if (next_ == tables_.size()) return std::nullopt;
    const size_t position = next_++;
    return RunTable{position, TableRef::listed(tables_[position])};
  }
  bool stopAsked() const override {
    const std::lock_guard lock(mutex_);
    return stop_;
  }
  TableStart started(size_t worker, const RunTable& table) override {
    {
      const std::lock_guard lock(mutex_);
      started_.push_back(table.source.name);
    }
    if (onStarted) onStarted(worker, table);
    return {conversions_[worker], 1000};
  }
  void ended(size_t worker, const RunTable& table, const TableEnding& ending) override {
    const std::lock_guard lock(mutex_);
    ended_.push_back({worker, table.source.name, ending.end, ending.error ? ending.error->number() : 0});
  }
  void lost(size_t worker, const DbError&) override {
    {
      const std::lock_guard lock(mutex_);
      lostWorkers_.push_back(worker);
      stop_ = stopOnLoss && lostWorkers_.size() == conversions_.size();
    }
    changed_.notify_all();
  }
  void unreached(const RunTable& table, const DbError& lost) override {
    unreached_.push_back(table.source.name + ":" + std::to_string(lost.number()));
  }

  // Waits until some worker has lost its destination, for at most `limit`.
  bool waitForLoss(std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return !lostWorkers_.empty(); });
  }

  std::function<void(size_t worker, const RunTable&)> onStarted;
  bool stopOnLoss = false;  // a stop is asked for once every worker has lost its destination

  std::vector<std::string> started_;
  std::vector<Ended> ended_;
  std::vector<size_t> lostWorkers_;
  std::vector<std::string> unreached_;  // "table:error"

 private:
  std::vector<std::string> tables_;
  std::vector<PlainConversion> conversions_;
  size_t next_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool stop_ = false;
};

// Worker 1's destination is gone before the run; worker 0 waits at its first table until worker 1
// has found that out, so that each of them takes a table whatever the threads' timing.
TEST(RunLoop, AWorkerThatLosesItsDestinationLeavesTheRestToTheOther) {
  QB_REQUIRE_SERVERS();
  ScratchDatabases db;
  db.pgExec("CREATE TABLE a (n int); INSERT INTO a VALUES (1); CREATE TABLE b (n int); INSERT INTO b VALUES (1), (2);"
            "CREATE TABLE c (n int); CREATE TABLE d (n int); INSERT INTO d VALUES (4)");
  test::WindowConnections kept(db);
  test::WindowConnections gone(db);
  db.myExec("KILL " + connectionId(gone.target));
  FakeDoor door({"a", "b", "c", "d"}, 2);
  bool waited = false;
  door.onStarted = [&](size_t worker, const RunTable&) {
    if (worker == 0 && !waited) waited = door.waitForLoss(std::chrono::seconds(30));
  };

  const RunSummary summary = RunTables({{kept.source, kept.target}, {gone.source, gone.target}}, door);

  ASSERT_TRUE(waited) << "worker 1 never took a table";
  EXPECT_EQ(door.lostWorkers_, std::vector<size_t>{1});
  ASSERT_TRUE(summary.lost);
  EXPECT_TRUE(connectionLost(summary.lost->number())) << summary.lost->number();
  EXPECT_FALSE(summary.stopped);
  EXPECT_TRUE(door.unreached_.empty());
  ASSERT_EQ(door.ended_.size(), 4u);
  std::set<std::string> converted;
  for (const FakeDoor::Ended& e : door.ended_) {
    SCOPED_TRACE(e.table);
    if (e.worker == 1) {
      EXPECT_EQ(e.end, TableEnd::Failed);
      EXPECT_EQ(e.error, summary.lost->number());
    } else {
      EXPECT_EQ(e.end, TableEnd::Converted);
      EXPECT_EQ(e.error, 0);
      converted.insert(e.table);
    }
  }
  EXPECT_EQ(converted.size(), 3u) << "worker 0 converts every table worker 1 did not take";
  const std::map<std::string, std::string> rows = {{"a", "1"}, {"b", "2"}, {"c", "0"}, {"d", "1"}};
  for (const std::string& table : converted) EXPECT_EQ(db.myScalar("SELECT COUNT(*) FROM " + table), rows.at(table));
}

// Without a server: closed connections fail the first table each worker takes as a lost destination.
TEST(RunLoop, OnceEveryWorkerHasLostTheRestIsUnreachedUnlessAStopWasAsked) {
  for (const bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "stop asked" : "no stop");
    PgConnection source[2];
    MyConnection target[2];
    FakeDoor door({"t1", "t2", "t3", "t4"}, 2);
    door.stopOnLoss = stop;

    const RunSummary summary = RunTables({{source[0], target[0]}, {source[1], target[1]}}, door);

    ASSERT_TRUE(summary.lost);
    EXPECT_TRUE(connectionLost(summary.lost->number()));
    EXPECT_EQ(summary.stopped, stop);
    // A worker that lost takes no more: the list's first two, one each.
    EXPECT_EQ(std::set<std::string>(door.started_.begin(), door.started_.end()), (std::set<std::string>{"t1", "t2"}));
    EXPECT_EQ(std::set<size_t>(door.lostWorkers_.begin(), door.lostWorkers_.end()), (std::set<size_t>{0, 1}));
    const std::string error = std::to_string(summary.lost->number());
    const std::vector<std::string> unreached = {"t3:" + error, "t4:" + error};
    EXPECT_EQ(door.unreached_, stop ? std::vector<std::string>() : unreached);
  }
}

// What a door throws on a worker's thread ends the run and leaves it on the calling thread.
TEST(RunLoop, WhatADoorThrowsOnAnyWorkerEndsTheRunThere) {
  PgConnection source[2];
  MyConnection target[2];
  FakeDoor door({"t1", "t2", "t3", "t4"}, 2);
  door.onStarted = [](size_t, const RunTable& table) {
    if (table.source.name == "t2") throw errorFor(err::kTypeMismatch);
  };

  try {
    RunTables({{source[0], target[0]}, {source[1], target[1]}}, door);
    ADD_FAILURE() << "the failure did not leave the run";
  } catch (const DbError& e) {
    EXPECT_EQ(e.number(), err::kTypeMismatch);
  }
  EXPECT_EQ(std::set<std::string>(door.started_.begin(), door.started_.end()), (std::set<std::string>{"t1", "t2"}))
      << "no table is taken after it";
  ASSERT_EQ(door.ended_.size(), 1u);
  EXPECT_EQ(door.ended_[0].table, "t1");
  EXPECT_TRUE(door.unreached_.empty());
}

}  // namespace
}  // namespace qb
