#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "convert/dialect_rules.h"
#include "db/source_table.h"

namespace qb {

// The MySQL types of the columns each foreign key of a table references, paired with the key's
// columns (one list per SourceTable::foreignKeys entry); a key without a list keeps its own types.
using ReferencedTypes = std::vector<std::vector<std::string>>;

// What the destination makes of a source table's columns and keys, worked out once for the table
// script, the index script and the foreign keys.
struct TableDesign {
  const DialectRules* rules = nullptr;
  std::string collation;                 // the tables' utf8mb4 collation
  std::vector<std::string> mappedTypes;  // MapColumnType of each column: what its default is read by
  std::vector<std::string> columnTypes;  // the type each column is created with
  // Per SourceTable::indexes entry, per index column: the prefix to index, or none for the whole column.
  std::vector<std::vector<std::optional<int>>> indexPrefixes;
};

// Maps every column, gives a referencing integer column the integer type of the column it references
// (MySQL refuses a foreign key between int and bigint), and fits every key into InnoDB's key budget:
// text and binary columns of the primary key, unique indexes and either side of a foreign key get a
// bounded type, plain indexes a prefix.
// The collation is the dialect's unless given (MyConnection::tableCollation).
TableDesign designTable(const SourceTable& table, Dialect dialect, const ReferencedTypes& referenced = {},
                        std::string_view collation = {});

}  // namespace qb
