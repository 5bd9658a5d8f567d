#pragma once

namespace qb::cli {

// Ctrl-C (SIGINT) or SIGTERM asks the run to stop: running tables roll back, no new one starts. A
// second Ctrl-C ends the program at once.
void installStopHandler();
bool stopRequested();

}  // namespace qb::cli
