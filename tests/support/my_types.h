#pragma once

#include <string_view>

#include "types/my_type.h"

namespace qb::test {

// The MySQL type a type text names, as MyType::text() writes it ("varchar(20)", "datetime(6)",
// "bigint auto_increment UNIQUE "), so that tables of cases read like the scripts they describe.
// A text MyType would not write back the same way fails the calling test.
MyType myType(std::string_view text);

}  // namespace qb::test
