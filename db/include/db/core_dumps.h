#pragma once

namespace qb {

// Keeps this process's memory, where both servers' passwords live, out of core dumps and away from
// other processes of the same user (ptrace, /proc/<pid>/mem). Called first thing in main.
void refuseCoreDumps() noexcept;

}  // namespace qb
