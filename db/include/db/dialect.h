#pragma once

#include <optional>
#include <string_view>

namespace qb {

// The destination's SQL dialect. Every difference between the two servers is decided from this
// value in one place, never from version text scattered through the code.
enum class Dialect { MariaDb, MySql8 };

// The dialect a server speaks, from its version text (mysql_get_server_info): MariaDB names itself
// there ("10.11.6-MariaDB-0+deb12u1"); anything else is taken for MySQL. Older servers get the
// nearest of the two.
Dialect dialectOfServerVersion(std::string_view versionText);

// The dialect named by an override text ("mariadb" or "mysql8", any case); nullopt for anything else.
std::optional<Dialect> dialectNamed(std::string_view name);

// The dialect of a newly opened session: QB_TARGET_DIALECT when it names one, so the MySQL path
// can be exercised against a MariaDB server; otherwise what the version text says.
Dialect detectDialect(std::string_view versionText);

// "mariadb" or "mysql8", as the override spells it.
std::string_view dialectName(Dialect dialect);

// Everything the tool writes differently for the two dialects, in one table (dialect.cpp).
struct DialectRules {
  Dialect dialect;
  // The binary no-pad collation of utf8mb4 every table is created with: values PostgreSQL keeps
  // apart (its text equality is byte equality) stay apart as keys, trailing blanks included.
  std::string_view collation;
  // The case- and accent-insensitive utf8mb4 collation an application searching without case expects.
  std::string_view foldingCollation;
  // No-pad utf8mb4 collations for a column PostgreSQL compares without case (citext, an ICU
  // collation of strength 2) and without case or accents (strength 1).
  std::string_view caseInsensitive;
  std::string_view caseAndAccentInsensitive;
  // MySQL 8 takes a literal default on TEXT/BLOB columns, and any expression default other than the
  // current timestamp on a datetime or timestamp column, only between parentheses.
  bool parenthesisedDefaults;
  // A spatial column's spatial reference system, followed by its number.
  std::string_view sridAttribute;
};

const DialectRules& rulesFor(Dialect dialect);

}  // namespace qb
