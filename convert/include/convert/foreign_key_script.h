#pragma once

#include <string>

#include "convert/names.h"
#include "db/source_table.h"

namespace qb {

// One ALTER TABLE ... ADD CONSTRAINT ... FOREIGN KEY statement per foreign key of the table, each
// ending in CR LF. What MySQL cannot keep of a key (deferral, MATCH FULL, SET DEFAULT) is written
// as a plain key, with a comment line before it saying so.
std::string WriteForeignKeyScript(const SourceTable& table, const DestinationNames& names);

}  // namespace qb
