/*
 * Refuses every pgoutput message: decode throws DbError whatever it is given.
 */
#include "follow/pgoutput.h"

#include "db/error.h"

namespace qb::follow {

Message decode(std::string_view) { throw DbError(err::kPostgres, "pgoutput decoding is not built yet"); }

}  // namespace qb::follow
