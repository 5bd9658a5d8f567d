#pragma once

#include "convert/names.h"
#include "convert/table_design.h"
#include "db/mysql.h"
#include "db/pg.h"
#include "db/source_table.h"

namespace qb {

// After a table's rows are committed: when the source sequence behind its auto-increment column is
// ahead of the largest copied id (rows deleted at the end), the destination's counter is set to the
// sequence's next value, so new rows never take an id the source already gave out. Throws DbError.
void CarryAutoIncrement(PgConnection& cnnSource, MyConnection& cnnTarget, const SourceTable& source,
                        const DestinationNames& names, const TableDesign& design);

}  // namespace qb
