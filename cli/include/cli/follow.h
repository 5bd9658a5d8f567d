#pragma once

#include "cli/options.h"

namespace qb::cli {

// --follow: the copy at a replication slot's snapshot (unless an earlier run finished it), then the
// source's changes until Ctrl-C (exit status 130, the slot kept) or a change that cannot be applied
// (1). --cutover: the changes up to now, the counters, the verification, then the slot, the
// publication and the state removed (0 only when every followed table is equal).
int RunFollow(const Options& options);

}  // namespace qb::cli
