#pragma once

#include <chrono>

namespace qb {

// What work that waits on a server needs of whoever runs it: a chance to let the window's events
// run, and whether the work has been asked to stop (the window is closing).
class WaitPort {
 public:
  virtual ~WaitPort() = default;
  virtual void yield() = 0;
  virtual bool stopRequested() const = 0;
};

// Thrown after a yield when a stop was asked for: the work is abandoned without a box.
struct RunStopped {};

// For callers that may block: never yields, never stops.
WaitPort& noWait();

// How long an opening may wait for a server before it gives up.
inline constexpr std::chrono::seconds kConnectLimit{15};

// How long a server may stay silent while a command waits on it before the command fails (the
// destination's read and write timeouts). Generous: a long statement is silent too.
inline constexpr std::chrono::seconds kSilenceLimit{600};

}  // namespace qb
