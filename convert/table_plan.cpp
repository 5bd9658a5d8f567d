#include "convert/table_plan.h"

namespace qb {

TablePlan planTable(SourceTable source, const Destination& destination, ReferencedTypes referenced,
                    const TypeTable& types) {
  TablePlan plan;
  plan.source = std::move(source);
  plan.referenced = std::move(referenced);
  plan.destination = destination;
  plan.names = destinationNames(plan.source);
  plan.design = designTable(plan.source, destination, plan.referenced, types);
  plan.carried = carryDefinitions(plan.source, plan.names, plan.design, destination);
  return plan;
}

}  // namespace qb
