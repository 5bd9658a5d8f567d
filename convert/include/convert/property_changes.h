#pragma once

#include "convert/carried.h"
#include "convert/destination.h"
#include "convert/table_design.h"
#include "db/source_table.h"
#include "types/type_table.h"

namespace qb {

// Gives every property of the table that the destination does not hold as the source does an entry
// in `out.changes` (or, for an index left out, in `out.leftBehind`): index methods and options,
// constraints of kinds MySQL has not, counters' sequence options, inheritance, and columns kept as
// their text form. A type or constraint kind the conversion does not know is a change naming it.
void nameChanges(const SourceTable& table, const TableDesign& design, const Destination& destination,
                 const TypeTable& types, CarriedDefinitions& out);

}  // namespace qb
