#pragma once

#include "cli/options.h"

namespace qb::cli {

// --follow: the copy at a replication slot's snapshot (unless an earlier run finished it), then the
// source's changes until Ctrl-C (exit status 130, the slot kept) or a change that cannot be applied
// (1). --cutover: the verification while the source writes, the fence, the changes up to it, the
// rows changed since compared, the counters, then the slot, the publication and the state removed
// (0 only when every followed table is equal; the fence stays then, and is lifted otherwise).
// --unfence: the fence lifted.
int RunFollow(const Options& options);

}  // namespace qb::cli
