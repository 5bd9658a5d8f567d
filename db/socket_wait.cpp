#include "socket_wait.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>

namespace qb {

namespace {

// Short enough that a repaint or an Exit is never noticeably late; long enough to cost nothing.
constexpr std::chrono::milliseconds kSlice{50};

class NoWait final : public WaitPort {
 public:
  void yield() override {}
  bool stopRequested() const override { return false; }
};

}  // namespace

WaitPort& noWait() {
  static NoWait none;
  return none;
}

short waitOnSocket(int fd, short events, std::optional<std::chrono::steady_clock::time_point> deadline,
                   WaitPort& wait) {
  using Clock = std::chrono::steady_clock;
  for (;;) {
    auto slice = kSlice;
    if (deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
      if (left.count() <= 0) return 0;
      slice = std::min(slice, left);
    }
    pollfd p{fd, events, 0};
    const int ready = poll(&p, 1, static_cast<int>(slice.count()));
    // A failing poll is left to the library: its next step on the socket reports the cause.
    if (ready > 0) return p.revents;
    if (ready < 0 && errno != EINTR) return events;
    wait.yield();
    if (wait.stopRequested()) throw RunStopped{};
  }
}

}  // namespace qb
