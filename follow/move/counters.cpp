/*
 * Re-reads where each sequence-backed column's counter would go on and updates the plan in place.
 */
#include "follow/counters.h"

#include <string>

namespace qb::follow {

void refreshNextValues(PgConnection& source, TablePlan& plan) {
  for (SourceColumn& column : plan.source.columns) {
    if (column.sequence.empty() || !column.nextValue) continue;
    // A last value of 41 with increment 1 gives 42; a sequence never used gives its start.
    const PgResult r = source.execParams(
        "SELECT LEAST(COALESCE(pg_sequence_last_value(s.oid)::numeric + ps.seqincrement, ps.seqstart), "
        "9223372036854775807) FROM pg_class s JOIN pg_sequence ps ON ps.seqrelid = s.oid WHERE s.oid = $1::regclass",
        {column.sequence});
    if (r.rows() == 1 && !r.isNull(0, 0)) column.nextValue = std::stoll(std::string(r.value(0, 0)));
  }
}

}  // namespace qb::follow
