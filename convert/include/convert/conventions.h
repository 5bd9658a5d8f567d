#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "types/type_table.h"

namespace qb {

// What an index or a check is called on the destination.
enum class NameRule {
  Source,    // the source's own name, so an application's migrations find it
  Prefixed,  // <table>_<name>_ndx for an index, <table>_<name> for a check (the window's)
};

// The run's choices of what the application reads on the destination: the type mapping, the names
// of indexes and checks, and the tables' collation. One setting of the plan, which the script, the
// copy, the verification, the check and the follow all read.
struct Conventions {
  Mapping mapping = Mapping::Spec;
  NameRule names = NameRule::Prefixed;
  // The tables' utf8mb4 collation; empty: the binary one, or a case-insensitive one for django.
  std::string collation;

  // The command line's conventions by name ("portable", "django"); nullopt for another name.
  static std::optional<Conventions> named(std::string_view name);
  // The mapping's name: "spec", "portable" or "django".
  std::string_view name() const;
};

// Names as --index-names spells them ("source", "prefixed"); nullopt for another.
std::optional<NameRule> nameRuleNamed(std::string_view name);

// A collation holds apart every two values PostgreSQL's byte equality holds apart: binary and
// without PAD SPACE (utf8mb4_nopad_bin, utf8mb4_0900_bin).
bool keepsValuesApart(std::string_view collation);

}  // namespace qb
