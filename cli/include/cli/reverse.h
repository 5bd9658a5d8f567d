#pragma once

#include "cli/options.h"

namespace qb::cli {

// --reverse: the destination's changes since the cut-over applied back to the source until Ctrl-C.
// Exit status 0 when stopped, 1 when the way back stopped on a change it could not apply.
int RunReverse(const Options& options);

}  // namespace qb::cli
