#pragma once

#include <string>

#include "cli/report_json.h"
#include "db/mysql.h"
#include "db/pg.h"

namespace qb::cli {

// --status's part for the way back, on standard output: the phase the source records for the slot,
// the meeting point, how far the source has applied the destination's binary log and how far that
// is behind the log's end now. Null (and nothing printed) when the source records no way back.
Json reverseStatus(PgConnection& source, MyConnection& target, const std::string& slot);

}  // namespace qb::cli
