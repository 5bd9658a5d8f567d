#pragma once

#include <string>

#include "convert/names.h"
#include "db/source_table.h"

namespace qb {

// The MySQL script of one source table: CREATE TABLE with a line per column (or, in add-column
// mode, one ALTER TABLE ... ADD COLUMN per column), then ADD PRIMARY KEY when the table has one.
// CR LF line ends. Throws DbError on a column it cannot translate.
std::string BuildTableScript(const SourceTable& table, const DestinationNames& names, bool addColumnMode);

}  // namespace qb
