/*
 * Answers a conversion's stop question from the process-wide flag; unqualified, the call would
 * recurse.
 */
#include "table_job.h"

#include "cli/stop.h"

namespace qb::cli {

bool TableJob::stopRequested() const { return cli::stopRequested(); }

}  // namespace qb::cli
