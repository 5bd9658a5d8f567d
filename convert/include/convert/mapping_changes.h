#pragma once

#include "convert/carried.h"

namespace qb {

// The changes the run's mapping makes to the table's columns, as entries of `out.changes`: values in
// another form (a uuid as hex digits, an interval as microseconds or a datetime), an unbounded
// varchar bounded, a default the column's form leaves out, and a uuid key only the database makes,
// which a MySQL client (without RETURNING) cannot learn.
void nameMappingChanges(const SourceTable& table, const TableDesign& design, CarriedDefinitions& out);

}  // namespace qb
