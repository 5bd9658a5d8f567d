#pragma once

#include <optional>
#include <string>

namespace qb::cli {

enum class Protocol { MySql, PostgreSql };

// What the server at host:port speaks, from a look of at most two seconds: a MySQL server greets
// first, a PostgreSQL one answers an SSL request with one letter. Nothing when it cannot be told
// (nothing listens, or it said neither).
std::optional<Protocol> protocolAt(const std::string& host, const std::string& port);

}  // namespace qb::cli
