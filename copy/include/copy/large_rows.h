#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "copy/path.h"
#include "copy/plan.h"
#include "copy/pump.h"
#include "db/mysql.h"
#include "db/pg.h"

namespace qb {

// Rows holding a value over kLargeValueBytes are left out of the COPY stream (CopySource's setAside)
// and stored after it, each read again at the same snapshot by its address: its other fields as
// COPY text, each large value in pieces that go on to the destination as they come, so that no
// value is ever held whole.

// Takes the address field off the end of a row of a select with large columns (CopyPlan::large):
// returns the row without it, and sets address to "<tableoid>(<page>,<item>)" or to "" for a row
// whose values all came in it. Throws DbError for a last field of any other form.
std::string_view splitAddress(std::string_view row, std::string_view& address);

// Stores the rows set aside by the path's statements, within the destination's open transaction;
// the source connection reads inside the transaction the COPY ran in. Returns the rows stored.
// A value the destination cannot take fails as in the stream, naming its column and its row.
uint64_t storeLargeRows(PgConnection& source, MyConnection& target, const CopyPlan& plan, CopyPath path,
                        const std::vector<std::string>& addresses, ProgressTicker& ticker);

}  // namespace qb
