#pragma once

#include "convert/table_design.h"
#include "db/pg.h"
#include "db/source_table.h"

namespace qb {

// The mapped types of the columns each foreign key of the table references, for widening the
// referencing ones. Reads each referenced table's description. Throws DbError.
ReferencedTypes referencedTypesOf(PgConnection& cnnSource, const SourceTable& source);

}  // namespace qb
