/*
 * Runs the rounds on a thread that uses the connection from the constructor until stop() joins it;
 * meanwhile the two sides share only atomics, and stop() reads error_ after the join.
 */
#include "support/writer.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include "support/waiting.h"

namespace qb::test {

Writer::Writer(const ConnectionBoxes& boxes, Round round, GoOn goOn)
    : round_(std::move(round)), goOn_(std::move(goOn)) {
  conn_.open(buildSourceString(boxes));
  thread_ = std::thread([this] { run(); });
}

Writer::~Writer() { stop(); }

void Writer::stop() {
  done_ = true;
  // The destructor calls stop() again after an explicit one, which must then do nothing.
  if (!thread_.joinable()) return;
  thread_.join();
  EXPECT_EQ(error_, "") << "the writer failed";
}

bool Writer::waitForMoreRounds(int more, std::chrono::milliseconds limit) const {
  const int until = rounds_ + more;
  // An ended writer cuts the wait short, but the count alone decides the answer.
  return waitUntil([&] { return rounds_ >= until || ended_; }, limit) && rounds_ >= until;
}

void Writer::run() {
  for (int i = 1; !done_; ++i) {
    try {
      if (!round_(conn_, i)) break;
      rounds_ = i;
    } catch (const DbError& e) {
      PQclear(PQexec(conn_.handle(), "ROLLBACK"));
      if (!goOn_ || !goOn_(e)) {
        error_ = e.description();
        break;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ended_ = true;
}

}  // namespace qb::test
