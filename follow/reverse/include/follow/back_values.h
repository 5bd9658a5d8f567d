#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "db/columns.h"
#include "types/type_table.h"

namespace qb::follow {

// A value as the binary log gives it (follow/binlog_events.h), made the source type's input text:
// the inverse of the form the copy sent it in, so that it reads on the source as it was written on
// the destination. Throws DbError for a value the source type has no form for.
std::string backText(const PgColumnType& type, const PgTypeRule& rule, std::string_view value);

}  // namespace qb::follow
