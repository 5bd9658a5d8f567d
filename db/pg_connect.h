#pragma once

#include <libpq-fe.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "db/wait.h"

namespace qb {

// The text forms every session that reads values pins, whatever the database, the role or the user's
// settings say: the copy's and the replication stream's sessions print each value alike, also inside
// arrays, ranges and composites (timestamps with time zone at UTC, money without a locale's symbols).
// Row security off, as pg_dump sets it: a table whose policies would hide rows from the role fails
// its query rather than losing those rows in silence.
inline constexpr const char* kSessionFormats =
    "SET DateStyle = 'ISO'; SET IntervalStyle = 'postgres'; SET extra_float_digits = 1; SET bytea_output = 'hex'; "
    "SET TimeZone = 'UTC'; SET lc_monetary = 'C'; SET row_security = off";

struct PqFinish {
  void operator()(PGconn* c) const noexcept { PQfinish(c); }
};
using PqHandle = std::unique_ptr<PGconn, PqFinish>;

// Starts a connection from libpq keywords and drives it to the end without blocking, waiting on its
// socket through `wait` (RunStopped when it asks) and giving up as libpq's connect_timeout says.
// Returns only an open connection; throws DbError.
PqHandle connectPolled(const char* const* names, const char* const* values, WaitPort& wait);

// The same from keyword and value pairs.
PqHandle connectPolled(const std::vector<std::pair<std::string, std::string>>& parameters, WaitPort& wait);

// The parameters an open connection was made with (those that are set, the password among them),
// to open another one like it. Throws DbError.
std::vector<std::pair<std::string, std::string>> parametersOf(PGconn* conn);

}  // namespace qb
