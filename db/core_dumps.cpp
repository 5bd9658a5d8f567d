#include "db/core_dumps.h"

#include <sys/prctl.h>
#include <sys/resource.h>

namespace qb {

void refuseCoreDumps() noexcept {
  const rlimit none{0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
  // A core_pattern that pipes to a handler ignores the limit; a process that is not dumpable is
  // never dumped.
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

}  // namespace qb
