#pragma once

#include <cstdint>
#include <string>

#include "db/dialect.h"

namespace qb {

// What the conversion of a table needs to know of the destination, read once a session.
struct Destination {
  Dialect dialect = Dialect::MariaDb;
  std::string collation;         // the tables' utf8mb4 collation; empty: the dialect's
  bool localInfile = true;       // rows go through LOAD DATA LOCAL
  uint64_t maxAllowedPacket = 0;

  static Destination of(Dialect dialect) {
    Destination d;
    d.dialect = dialect;
    return d;
  }

  const DialectRules& rules() const { return rulesFor(dialect); }
  std::string tableCollation() const { return collation.empty() ? std::string(rules().collation) : collation; }
};

}  // namespace qb
