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

// mysql://[user@]host[:port]/database[?ssl-mode=...&ssl-ca=FILE&ssl-cert=FILE&ssl-key=FILE&socket=PATH],
// percent-decoded; no password. The database is required. ssl-mode takes MySQL's names (DISABLED,
// PREFERRED, REQUIRED, VERIFY_CA, VERIFY_IDENTITY); the two that verify need ssl-ca.
struct TargetAddress {
  std::string host;
  std::string port;
  std::string database;
  std::string user;
  std::string sslMode;  // empty: PREFERRED
  std::string sslCa, sslCert, sslKey;
  std::string socket;   // empty: TCP to host and port
};
TargetAddress parseTargetUri(std::string_view uri);

// The address's TLS and socket settings as keywords of the destination string (SSLMODE=...;).
std::string transportKeywords(const TargetAddress& address);

// "%41" to "A"; throws UsageError on a "%" not followed by two hex digits, and on "%00": a NUL
// would end the name where the servers read it.
std::string percentDecode(std::string_view text);

}  // namespace qb::cli
