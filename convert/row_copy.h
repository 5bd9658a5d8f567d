#pragma once

#include <cstdint>

#include "convert/conversion_port.h"
#include "convert/table_script.h"
#include "db/mysql.h"
#include "db/pg.h"

namespace qb {

// Copies every row of the source table into the destination table named table.normalisedName,
// inside one transaction on cnnTarget which it begins and commits. Destination columns are the
// convert() of the source columns; others are left unset. Moves the progress bar every tenth row
// from pTotal (failures of that update ignored) and yields there. Throws DbError on any failure,
// with the transaction still open (the caller reports first, then rolls back).
void CopyRows(PgConnection& cnnSource, MyConnection& cnnTarget, const TableScript& table, int32_t pTotal,
              ConversionPort& port);

}  // namespace qb
