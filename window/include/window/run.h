#pragma once

#include <cstdint>
#include <string>

#include "window/conversion_port.h"
#include "db/mysql.h"
#include "db/pg.h"

namespace qb {

// The click of "2:Convert": hourglass pointer, ProcessTables, the "Done" box, default pointer. A
// failure that escapes the run is shown in an "Error n" box instead of "Done"; a run stopped by the
// closing window ends without a box.
void RunConversion(PgConnection& cnnSource, MyConnection& cnnTarget, ConversionPort& port);

// "2:Convert": converts every selected row of the list whose name does not begin with "~", writing
// "Processing..." and then "Ok!" (or "Error n" after a handled failure) into its status; a selected
// "~" row reads "Skipped". Failures that escape (an unreadable row count, a failed rollback) leave
// here for the button's handler. So does a lost destination, without a box of the table's own, once
// every selected row after the one that lost it reads the same "Error n".
void ProcessTables(PgConnection& cnnSource, MyConnection& cnnTarget, ConversionPort& port);

// One table: script, yield, erase (failures ignored), schema, row copy, index script. Reports a
// failure in its own box, rolls back an open copy transaction, and returns whether it succeeded.
// Throws only when the rollback itself fails, or RunStopped.
bool ProcessTable(PgConnection& cnnSource, MyConnection& cnnTarget, ConversionPort& port,
                  const std::string& sTable, int32_t pTotal);

}  // namespace qb
