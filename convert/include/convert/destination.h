#pragma once

#include <cstdint>
#include <string>

#include "convert/conventions.h"
#include "db/dialect.h"

namespace qb {

// What the conversion of a table needs to know of the destination, read once a session.
struct Destination {
  Dialect dialect = Dialect::MariaDb;
  std::string collation;         // the tables' utf8mb4 collation; empty: the dialect's
  bool localInfile = true;       // rows go through LOAD DATA LOCAL
  uint64_t maxAllowedPacket = 0;
  Conventions conventions;       // the run's mapping, names and chosen collation
  std::string foldingCollation;  // the session's case-insensitive collation; empty: the dialect's
  bool jsonDocuments = false;    // the server's JSON keeps its own form of a document (MySQL's)
  bool descendingIndexes = true; // the server keeps DESC index parts (MySQL 8, MariaDB 10.8 and later)

  static Destination of(Dialect dialect) {
    Destination d;
    d.dialect = dialect;
    d.jsonDocuments = dialect == Dialect::MySql8;
    return d;
  }

  const DialectRules& rules() const { return rulesFor(dialect); }
  std::string tableCollation() const {
    if (!conventions.collation.empty()) return conventions.collation;
    if (conventions.mapping == Mapping::Django)
      return foldingCollation.empty() ? std::string(rules().foldingCollation) : foldingCollation;
    return collation.empty() ? std::string(rules().collation) : collation;
  }
};

}  // namespace qb
