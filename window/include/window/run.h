#pragma once

#include <string>

#include "db/mysql.h"
#include "db/pg.h"
#include "window/conversion_port.h"

namespace qb {

// The click of "2:Convert": hourglass pointer, ProcessTables, the "Done" box, default pointer. A
// failure that escapes the run is shown in an "Error n" box instead of "Done"; a run stopped by the
// closing window ends without a box. Without both connections (a "1:List Tables" that failed) and
// with rows selected, one box says which side is not connected and that "1:List Tables" connects;
// no row is touched.
void RunConversion(PgConnection& cnnSource, MyConnection& cnnTarget, ConversionPort& port);

// "2:Convert": converts every selected row of the list whose name does not begin with "~", writing
// "Processing..." and then "Ok!" (or "Error n" after a handled failure) into its status; a selected
// "~" row reads "Skipped". One worker of the run loop, on the window's connections. Failures that
// escape (a row the listing could not count, a failed rollback) leave here for the button's handler.
// So does a lost destination, without a box of the table's own, once every selected row after the
// one that lost it reads the same "Error n"; and RunStopped. Returns how many objects stayed behind,
// by kind (leftBehindCount), as the end of "SQL Schema:" says; "" for none.
std::string ProcessTables(PgConnection& cnnSource, MyConnection& cnnTarget, ConversionPort& port);

}  // namespace qb
