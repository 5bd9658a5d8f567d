#pragma once

#include "convert/carried.h"
#include "convert/expression.h"

namespace qb {

// The table's expression indexes where they translate: on MySQL 8 functional key parts, on MariaDB
// indexed virtual columns; the rest into the list of what stays behind.
void carryExpressionIndexes(const SourceTable& table, const DestinationNames& names, const TableDesign& design,
                            const Destination& destination, const ExpressionScope& scope, CarriedDefinitions& out);

}  // namespace qb
