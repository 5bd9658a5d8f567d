#pragma once

#include <string>

#include "db/dialect.h"
#include "types/my_type.h"

namespace qb {

// The text after " DEFAULT " for a column of the type, from the translated default, as the dialect
// takes it.
std::string writtenDefault(const DialectRules& rules, const std::string& defaultText, const MyType& type);

}  // namespace qb
