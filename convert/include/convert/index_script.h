#pragma once

#include <string>

#include "convert/names.h"
#include "convert/table_design.h"
#include "db/source_table.h"

namespace qb {

// One CREATE INDEX statement per source index of the table but the primary key's, in index name
// order, each ending in CR LF. Unique indexes (unique constraints among them) stay unique; plain
// ones index a prefix of a column where the design says so.
std::string WriteIndexScript(const SourceTable& table, const DestinationNames& names, const TableDesign& design);

}  // namespace qb
