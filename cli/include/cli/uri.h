#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qb::cli {

using Keywords = std::vector<std::pair<std::string, std::string>>;

// postgresql://[user@][host[:port][,host[:port]...]][/dbname][?keyword=value&...] as libpq
// keywords, percent-decoded. Query parameters go to libpq as they are; libpq judges them. A
// password, in the user part or as a parameter, is refused: it would sit in the shell's history
// and the process list. Throws UsageError.
Keywords parseSourceUri(std::string_view uri);

// mysql://[user@]host[:port]/database, percent-decoded; no password, no parameters. The database is
// required.
struct TargetAddress {
  std::string host;
  std::string port;
  std::string database;
  std::string user;
};
TargetAddress parseTargetUri(std::string_view uri);

// "%41" to "A"; throws UsageError on a "%" not followed by two hex digits, and on "%00": a NUL
// would end the name where the servers read it.
std::string percentDecode(std::string_view text);

}  // namespace qb::cli
