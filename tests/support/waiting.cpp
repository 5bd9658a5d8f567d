/*
 * Polls a condition against a steady-clock deadline and builds on that a wait for a query's
 * answer, with an overload that hands over myScalar as the query function.
 */
#include "support/waiting.h"

#include <thread>

#include "db/error.h"

namespace qb::test {

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  for (const auto end = std::chrono::steady_clock::now() + limit;;) {
    // Asked before the clock is read, so even a limit of zero gives the condition one try.
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::string waitForTarget(const TargetScalar& scalar, const std::string& sql, const std::string& value,
                          std::chrono::milliseconds limit) {
  std::string last;
  waitUntil(
      [&] {
        try {
          last = scalar(sql);
        } catch (const DbError& e) {
          // Caught here because an exception leaving the condition would end the polling.
          last = e.description();
        }
        return last == value;
      },
      limit);
  return last;
}

std::string waitForTarget(ScratchDatabases& db, const std::string& sql, const std::string& value,
                          std::chrono::milliseconds limit) {
  return waitForTarget([&](const std::string& query) { return db.myScalar(query); }, sql, value, limit);
}

}  // namespace qb::test
