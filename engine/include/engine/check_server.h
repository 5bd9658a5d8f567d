#pragma once

#include <vector>

#include "db/mysql.h"
#include "engine/run_settings.h"
#include "engine/table_check.h"

namespace qb {

// What the destination as a whole tells a check of a run under these settings: each right the
// account is shown to lack for it (fails, with the GRANT), and a session without local_infile,
// whose rows go by INSERT statements (changes). Throws DbError.
std::vector<Finding> destinationServerFindings(MyConnection& target, const RunSettings& settings);

}  // namespace qb
