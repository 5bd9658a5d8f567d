#pragma once

#include <string>

#include "convert/conversion_port.h"
#include "db/pg.h"

namespace qb {

// Appends one CREATE INDEX statement per source index of the table to the Indexes area, each as
// soon as its last column has been read. Throws DbError on any failure; statements appended
// before it stay.
void WriteIndexScript(PgConnection& cnnSource, const std::string& sTable, const std::string& normalisedName,
                      ConversionPort& port);

}  // namespace qb
