#pragma once

#include <optional>
#include <string>
#include <vector>

#include "db/mysql.h"
#include "db/pg.h"
#include "convert/table_plan.h"
#include "db/source_table.h"
#include "engine/table_check.h"

namespace qb::follow {

// What the source must allow before a follow can start: logical WAL, a free replication slot and
// WAL sender, a login that may replicate, and a publication it may make or name (`publication`, when
// the user names one). Each lack is a finding that says how to mend it. Throws DbError.
std::vector<Finding> serverReadiness(PgConnection& source, const std::string& publication);

// Whether the destination keeps every commit it acknowledges: one that does not can lose changes
// the slot was told are kept, and the follow then cannot go on. Throws DbError.
std::vector<Finding> destinationReadiness(MyConnection& target);

// Whether the stream will carry a key for the table's UPDATEs and DELETEs, whether the login may put
// it in a publication of its own (`publication` empty) or the named publication carries all its
// changes, and which generated columns the destination will not keep up to
// date (the stream sends none; one copied as a plain column keeps its copied values). Throws DbError.
std::vector<Finding> tableReadiness(PgConnection& source, const TablePlan& plan, const std::string& publication);

}  // namespace qb::follow
