#pragma once

#include <string>

#include "db/dialect.h"

namespace qb {

// The text after " DEFAULT " for a column of the type text, from the translated default, as the
// dialect takes it.
std::string writtenDefault(const DialectRules& rules, const std::string& defaultText, const std::string& typeText);

}  // namespace qb
