#pragma once

#include <cstdint>
#include <optional>

#include "db/mysql.h"
#include "follow/reverse_state.h"

namespace qb::follow {

// The bytes of the destination's binary log from `from` up to `to` (a later place in it), across
// its files as SHOW BINARY LOGS lists them: nothing when the server no longer keeps from's file.
// Throws DbError (the account may not list the logs).
std::optional<uint64_t> binlogBytesBetween(MyConnection& target, const BinlogPosition& from, const BinlogPosition& to);

}  // namespace qb::follow
