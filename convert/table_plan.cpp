/*
 * Builds the plan for one table. Names and design come first, then the carried definitions, which
 * need both, and last the named changes, which take the design and the carried definitions. The
 * shorter overload derives the type table from the destination's mapping.
 */
#include "convert/table_plan.h"

#include "convert/property_changes.h"

namespace qb {

TablePlan planTable(SourceTable source, const Destination& destination, ReferencedTypes referenced,
                    const std::set<std::string>& checksTaken) {
  return planTable(std::move(source), destination, std::move(referenced),
                   TypeTable::of(destination.conventions.mapping), checksTaken);
}

TablePlan planTable(SourceTable source, const Destination& destination, ReferencedTypes referenced,
                    const TypeTable& types, const std::set<std::string>& checksTaken) {
  TablePlan plan;
  // Both arguments are moved from here, so the later steps read the plan's own members.
  plan.source = std::move(source);
  plan.referenced = std::move(referenced);
  plan.destination = destination;
  plan.names = destinationNames(plan.source, destination.conventions, checksTaken);
  plan.design = designTable(plan.source, destination, plan.referenced, types);
  plan.carried = carryDefinitions(plan.source, plan.names, plan.design, destination);
  nameChanges(plan.source, plan.design, destination, types, plan.carried);
  return plan;
}

}  // namespace qb
