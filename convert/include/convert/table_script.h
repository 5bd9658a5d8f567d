#pragma once

#include <string>
#include <vector>

#include "convert/carried.h"
#include "convert/names.h"
#include "convert/table_design.h"
#include "db/source_table.h"

namespace qb {

// The MySQL script of one source table: CREATE TABLE with a line per column, the primary key as
// its last line and the dialect's table options; or, in add-column mode, one ALTER TABLE ... ADD
// COLUMN per column, then ADD PRIMARY KEY when the table has one. CR LF line ends. Throws DbError
// on a column it cannot translate. With the carried definitions: stored generated columns, comments
// and CHECK constraints (in add-column mode one ADD CONSTRAINT each, after the columns).
std::string BuildTableScript(const SourceTable& table, const DestinationNames& names, const TableDesign& design,
                             bool addColumnMode, const CarriedDefinitions* carried = nullptr);

// The same script as the statements it is sent as, one text each (ending in ";" and CR LF). `keys`:
// index clauses ("INDEX `n` (...)") CREATE TABLE creates with the table; add-column mode takes none.
std::vector<std::string> tableStatements(const SourceTable& table, const DestinationNames& names,
                                         const TableDesign& design, bool addColumnMode,
                                         const CarriedDefinitions* carried = nullptr,
                                         const std::vector<std::string>& keys = {});

// One column's definition as ALTER TABLE ... ADD COLUMN (`adding`) or MODIFY COLUMN takes it, as the
// table script writes it: "`c` int NOT NULL DEFAULT 42".
std::string columnDefinition(const SourceTable& table, const DestinationNames& names, const TableDesign& design,
                             size_t position, const CarriedDefinitions* carried, bool adding);

}  // namespace qb
