#pragma once

#include <chrono>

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

}  // namespace qb::cli
