#pragma once

#include <string>

#include "convert/names.h"
#include "db/source_table.h"

namespace qb {

// One CREATE INDEX statement per source index of the table, in index name order, each ending in
// CR LF.
std::string WriteIndexScript(const SourceTable& table, const DestinationNames& names);

}  // namespace qb
