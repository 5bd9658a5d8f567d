#pragma once

#include <mysql.h>

#include <string>
#include <string_view>

#include "copy/plan.h"

namespace qb::follow {

// Appends the SQL literal of a value as the stream sends it (the type's output text under the
// replication session's pinned formats), converted as the copy's query converts it (booleans as
// 1/0, a real as its double, money as a number, a timestamp with time zone as UTC wall-clock time,
// a blank-padded character without its trailing blanks)
// and checked as the copy checks it. Throws DbError naming the column for a value the destination
// cannot hold.
void appendLiteral(MYSQL* mysql, const CopyField& field, std::string_view text, std::string& out);

// The value as the copy's query would have sent it, before quoting. Throws DbError as above.
std::string sentText(const CopyField& field, std::string_view text);

}  // namespace qb::follow
