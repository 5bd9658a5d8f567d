#pragma once

#include "convert/carried.h"
#include "convert/destination.h"
#include "convert/names.h"
#include "convert/table_design.h"
#include "db/source_table.h"

#include <set>
#include <string>

namespace qb {

// Everything the conversion, the copy, the verification, the check and the benchmark decide about
// one table, worked out once: the source's description, the destination names, the designed types
// and keys, for one destination.
struct TablePlan {
  SourceTable source;
  ReferencedTypes referenced;  // the types of the columns its foreign keys reference
  DestinationNames names;
  TableDesign design;
  Destination destination;
  CarriedDefinitions carried;  // checks, generated columns, comments, expression indexes, and what stays behind
};

// The plan of a described table, by the type table of the destination's conventions (or `types`);
// `checksTaken` as destinationNames takes it. Throws DbError for a name that cannot be converted.
TablePlan planTable(SourceTable source, const Destination& destination, ReferencedTypes referenced = {},
                    const std::set<std::string>& checksTaken = {});
TablePlan planTable(SourceTable source, const Destination& destination, ReferencedTypes referenced,
                    const TypeTable& types, const std::set<std::string>& checksTaken = {});

}  // namespace qb
