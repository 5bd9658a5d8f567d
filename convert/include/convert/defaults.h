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

// A default as MySQL writes it, rebuilt from the expression's tokens: text "" and why "" for no
// default (a sequence's, which the counter replaces); text "" and the reason for one that does not
// translate, which the conversion lists as not converted. An expression is written in parentheses,
// as both dialects take it.
struct TranslatedDefault {
  std::string text;
  std::string why;
};

TranslatedDefault translateDefault(const std::string& defaultText, const MyType& type, Clock clock = Clock::Local);

// translateDefault's text alone.
std::string translateDefaultText(const std::string& defaultText, const MyType& type, Clock clock = Clock::Local);

}  // namespace qb
