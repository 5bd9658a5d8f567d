/*
 * Maps a source column to the type its rule gives.
 */
#include "convert/types.h"

#include "types/type_table.h"

namespace qb {

MyType MapColumnType(const SourceColumn& column) { return ruleFor(column.type).type; }

}  // namespace qb
