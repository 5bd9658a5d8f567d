#pragma once

#include <chrono>
#include <functional>

namespace qb::cli {

// Ctrl-C (SIGINT) or SIGTERM asks the run to stop: running tables roll back, no new one starts. Half
// a second later every open connection is cut, so a call waiting on a server that does not answer
// returns (its table is then stopped; the server drops the open transaction). A second Ctrl-C ends
// the program at once.
void installStopHandler();
bool stopRequested();
// How long a stop waits before it cuts the connections: longer for work that ends cleanly by itself
// and still has something to ask the servers (the follow's position and retained WAL).
void setStopGrace(std::chrono::milliseconds grace);
// What to say at the moment of the stop, on the stop's own thread (empty: nothing). Replacing or
// clearing it waits for a notice being said, so what it refers to may go once this returns.
void setStopNotice(std::function<void()> say);

// The exit status after a stop, as shells give a program that Ctrl-C ended.
inline constexpr int kStoppedStatus = 130;

}  // namespace qb::cli
