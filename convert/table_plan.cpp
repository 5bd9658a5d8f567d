#include "convert/table_plan.h"

namespace qb {

TablePlan planTable(SourceTable source, const Destination& destination, ReferencedTypes referenced,
                    const TypeTable& types) {
  TablePlan plan{std::move(source), std::move(referenced), {}, {}, destination};
  plan.names = destinationNames(plan.source);
  plan.design = designTable(plan.source, destination, plan.referenced, types);
  plan.carried = carryDefinitions(plan.source, plan.names, plan.design, destination);
  return plan;
}

}  // namespace qb
