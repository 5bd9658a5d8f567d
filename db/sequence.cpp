#include "db/sequence.h"

namespace qb {

int64_t nextSequenceValue(PgConnection& conn, const std::string& sequence) {
  // pg_sequence_last_value is null until the sequence is first used; the step is in pg_sequence.
  // The name goes as a parameter to regclass, never spliced into the text; numeric keeps the sum of
  // a sequence at its end from overflowing.
  const PgResult res = conn.execParams(
      "SELECT LEAST(COALESCE(pg_sequence_last_value($1::regclass)::numeric + seqincrement, seqstart), "
      "9223372036854775807) FROM pg_sequence WHERE seqrelid = $1::regclass",
      {sequence});
  return std::stoll(std::string(res.value(0, 0)));
}

}  // namespace qb
