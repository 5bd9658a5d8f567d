#include "convert/conventions.h"

namespace qb {

namespace {

struct NamedMapping {
  std::string_view name;
  Mapping mapping;
};

constexpr NamedMapping kMappings[] = {
    {"spec", Mapping::Spec},
    {"portable", Mapping::Portable},
    {"django", Mapping::Django},
};

}  // namespace

std::optional<Conventions> Conventions::named(std::string_view name) {
  for (const NamedMapping& m : kMappings)
    if (m.name == name && m.mapping != Mapping::Spec) return Conventions{m.mapping, NameRule::Source, {}};
  return std::nullopt;
}

std::string_view Conventions::name() const {
  for (const NamedMapping& m : kMappings)
    if (m.mapping == mapping) return m.name;
  return "spec";
}

std::optional<NameRule> nameRuleNamed(std::string_view name) {
  if (name == "source") return NameRule::Source;
  if (name == "prefixed") return NameRule::Prefixed;
  return std::nullopt;
}

bool keepsValuesApart(std::string_view collation) {
  const bool binary = collation.ends_with("_bin");
  const bool noPad = collation.find("_nopad_") != std::string_view::npos || collation.find("_0900_") != std::string_view::npos;
  return binary && noPad;
}

}  // namespace qb
