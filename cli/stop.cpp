#include "cli/stop.h"

#include <csignal>

#include <atomic>

namespace qb::cli {

namespace {

std::atomic<bool> stopFlag{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

void onSignal(int) { stopFlag.store(true); }

}  // namespace

void installStopHandler() {
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  // Interrupted reads and writes carry on: the copy looks at the flag between rows.
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool stopRequested() { return stopFlag.load(std::memory_order_relaxed); }

}  // namespace qb::cli
