#pragma once

#include <string>

#include "db/source_table.h"
#include "types/my_type.h"

namespace qb {

// The clock a column's times are held in: a timestamp with time zone is held as UTC wall-clock
// time, so its current-time default is the current UTC time.
enum class Clock { Local, Utc };

// The value of the column's DEFAULT clause for MySQL, or "" for none. Throws
// DbError(err::kInvalidUseOfNull) for a default whose text is NULL.
std::string TranslateColumnDefault(const SourceColumn& column, const MyType& type, Clock clock = Clock::Local);

// The same for the table's column of that source name (case-sensitive); throws
// DbError(err::kNoCurrentRow) when the table has no such column.
std::string TranslateColumnDefault(const SourceTable& table, const std::string& columnName, const MyType& type);

// The text processing alone, from PostgreSQL's default expression and the column's type.
std::string translateDefaultText(const std::string& defaultText, const MyType& type, Clock clock = Clock::Local);

}  // namespace qb
