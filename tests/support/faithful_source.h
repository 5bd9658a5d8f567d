#pragma once

#include <string>

namespace qb::test {

// 63 characters; normalising adds "__", and the name is then cut to 64.
inline const std::string kFaithfulDigitTable = "9" + std::string(62, 'D');

// Text, varchar(>255) and bytea keys (primary, unique, indexed, composite), foreign keys (one from an
// integer onto a serial key, one deferrable, one MATCH FULL with SET DEFAULT), keys distinct only by
// case or trailing blanks, a 4-byte character, a sequence ahead of its table, a 70-character index
// name and a 63-character table name that starts with a digit.
const std::string& faithfulSource();

}  // namespace qb::test
