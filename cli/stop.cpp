#include "cli/stop.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <functional>
#include <mutex>
#include <thread>

#include "db/open_connection.h"

namespace qb::cli {

namespace {

std::atomic<bool> stopFlag{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

// Wakes the stop's thread: the handler itself may only write a byte.
int wakeRead = -1, wakeWrite = -1;

// Long enough for a run on servers that answer to stop at its next row by itself and roll back.
std::atomic<int64_t> graceMs{500};

void onSignal(int) {
  const int saved = errno;
  stopFlag.store(true);
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = ::write(wakeWrite, &byte, 1);
  errno = saved;
}

std::mutex noticeMutex;
std::function<void()> notice;  // under noticeMutex

// Says at once what the stop does; after the grace, cuts the connections a call may still be
// blocked on: a server that stopped answering would otherwise hold the run until it came back.
void watchForStop() {
  char byte = 0;
  while (::read(wakeRead, &byte, 1) < 0 && errno == EINTR) {
  }
  {
    std::lock_guard lock(noticeMutex);
    if (notice) notice();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(graceMs.load()));
  interruptOpenConnections();
}

}  // namespace

void installStopHandler() {
  int ends[2];
  if (wakeWrite < 0 && ::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
    wakeRead = ends[0];
    wakeWrite = ends[1];
    ::fcntl(wakeRead, F_SETFL, 0);  // the thread waits on its end
    std::thread(watchForStop).detach();
  }
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  // Interrupted reads and writes carry on: the copy looks at the flag between rows, and a call
  // blocked on a silent server is cut by the thread above. The second signal ends the program.
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

void setStopGrace(std::chrono::milliseconds grace) { graceMs.store(grace.count()); }

bool stopRequested() { return stopFlag.load(std::memory_order_relaxed); }

void setStopNotice(std::function<void()> say) {
  std::lock_guard lock(noticeMutex);
  notice = std::move(say);
}

}  // namespace qb::cli
