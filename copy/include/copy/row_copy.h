#pragma once

#include <cstdint>
#include <optional>

#include "copy/path.h"

#include "copy/plan.h"
#include "copy/progress.h"
#include "db/pg.h"
#include "db/transaction.h"

namespace qb {

// Copies every row of the source table into the destination table, inside the caller's transaction
// on the destination, which it begins and commits. Destination columns not among the table's fields
// are left unset. Moves the progress bar every tenth row from pTotal (failures of that update
// ignored) and yields there. Throws DbError on any failure, with the transaction still open (the
// caller reports first, then rolls back).
// Returns the path the rows took: the given one, else the fastest the session allows; a prepared
// path the server will not prepare falls back to text INSERTs.
CopyPath CopyRows(PgConnection& cnnSource, MyTransaction& transaction, CopyTable table, int32_t pTotal,
                  CopyProgress& progress, std::optional<CopyPath> path = std::nullopt);

}  // namespace qb
