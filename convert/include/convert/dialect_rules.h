#pragma once

#include <string>
#include <string_view>

#include "db/dialect.h"

namespace qb {

// Everything the scripts write differently for MariaDB and for MySQL 8. The dialect itself is
// detected at connect (db/dialect.h); nothing else in the tool asks which server it talks to.
struct DialectRules {
  Dialect dialect;
  // What every CREATE TABLE ends with before its ";": InnoDB (the per-table rollback needs a
  // transactional engine) and utf8mb4 with a binary no-pad collation, so that values PostgreSQL
  // keeps apart (its text equality is byte equality) stay apart as keys.
  std::string_view tableOptions;
  std::string_view collation;
  // MySQL 8 takes a literal default on TEXT/BLOB columns, and any expression default other than the
  // current timestamp on a datetime or timestamp column, only between parentheses.
  bool parenthesisedDefaults;
};

const DialectRules& rulesFor(Dialect dialect);

// The text after " DEFAULT " for a column of the type text, from the translated default.
std::string writtenDefault(const DialectRules& rules, const std::string& defaultText, const std::string& typeText);

}  // namespace qb
