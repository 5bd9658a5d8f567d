#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "types/type_table.h"

namespace qb {

// What an index or a check is called on the destination.
enum class NameRule {
  Source,    // the source's own name, so an application's migrations find it
  Prefixed,  // <table>_<name>_ndx for an index, <table>_<name> for a check (the window's)
};

// How table, column and foreign-key names are spelled on the destination.
enum class Spelling {
  Normalized,  // lower case, blanks and colons to "_", foreign keys <table>_<name> (the window's)
  Source,      // as the source spells them, changed only where MySQL cannot hold them
};

// A column given a value form by name, whatever the mapping: its source table and column names.
struct ColumnCast {
  std::string table;
  std::string column;
  std::string form;  // one of castForms()
};

// The run's choices of what the application reads on the destination: the type mapping, the names
// of indexes and checks, and the tables' collation. One setting of the plan, which the script, the
// copy, the verification, the check and the follow all read.
struct Conventions {
  Mapping mapping = Mapping::Window;
  NameRule names = NameRule::Prefixed;
  // The tables' utf8mb4 collation; empty: the binary one, or a case-insensitive one for django.
  std::string collation;
  Spelling spelling = Spelling::Normalized;
  // By source table name: the destination name of a table whose name the run's own rules change
  // (a case clash with another of its tables under lower_case_table_names).
  std::map<std::string, std::string> tableNames;
  std::vector<ColumnCast> casts;
};

// How a collation compares text, from its name: _bin compares code points, _cs keeps case, _as
// accents; MySQL 8's _0900_ and MariaDB's _nopad_ collations keep trailing blanks.
struct CollationFolding {
  bool cases = false;
  bool accents = false;
  bool blanks = false;
  bool any() const { return cases || accents || blanks; }
};

CollationFolding foldingOf(std::string_view collation);

// The collation holds apart every two texts PostgreSQL's byte equality holds apart.
inline bool keepsTextApart(std::string_view collation) { return !foldingOf(collation).any(); }

}  // namespace qb
