#pragma once

#include <chrono>
#include <optional>

#include "db/wait.h"

namespace qb {

// Waits until the socket is ready for `events` (poll flags) or the deadline passes, in short slices
// with a yield after each, so that a window stays live and can abandon the wait. Returns the poll
// result flags, or 0 when the deadline passed. Throws RunStopped when a stop is asked for.
short waitOnSocket(int fd, short events, std::optional<std::chrono::steady_clock::time_point> deadline,
                   WaitPort& wait);

}  // namespace qb
