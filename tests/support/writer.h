#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "db/connection_string.h"
#include "db/error.h"
#include "db/pg.h"

namespace qb::test {

// An application writing to the source in a session of its own until stopped: round after round
// (1, 2, ...) of `round`, 2 ms apart, until `round` answers false. A DbError rolls the session back
// and ends the writer, unless `goOn` (given the error) says to carry on; stop() fails the test on an
// error that ended it.
class Writer {
 public:
  using Round = std::function<bool(PgConnection&, int round)>;
  using GoOn = std::function<bool(const DbError&)>;
  Writer(const ConnectionBoxes& boxes, Round round, GoOn goOn = {});
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void stop();
  // The rounds that ran to their end.
  int rounds() const { return rounds_; }
  // Waits until `more` rounds beyond those done now have run; false after `limit` or once it ended.
  bool waitForMoreRounds(int more, std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
  // What ended the writer, empty when nothing did; read once stopped.
  const std::string& error() const { return error_; }

 private:
  void run();

  PgConnection conn_;
  Round round_;
  GoOn goOn_;
  std::atomic<bool> done_{false};
  std::atomic<bool> ended_{false};
  std::atomic<int> rounds_{0};
  std::string error_;
  std::thread thread_;
};

}  // namespace qb::test
