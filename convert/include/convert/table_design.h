#pragma once

#include <optional>
#include <vector>

#include "convert/destination.h"
#include "db/source_table.h"
#include "types/my_type.h"
#include "types/type_table.h"

namespace qb {

// The MySQL types of the columns each foreign key of a table references, paired with the key's
// columns (one list per SourceTable::foreignKeys entry); a key without a list keeps its own types.
using ReferencedTypes = std::vector<std::vector<MyType>>;

// What the destination makes of a source table's columns and keys, worked out once for the table
// script, the copy, the index script, the foreign keys, the verification and the check.
struct TableDesign {
  const DialectRules* rules = nullptr;
  std::string collation;              // the tables' utf8mb4 collation
  bool jsonDocuments = false;         // the destination's JSON keeps its own form of a document
  bool descendingIndexes = true;      // the destination keeps DESC index parts
  // Each column's rule in the type table: how the copy sends and checks its values, how the
  // verification prints them, what the check looks for.
  std::vector<PgTypeRule> columnRules;
  // The columns a cast gave their form: position and form name.
  std::vector<std::pair<size_t, std::string>> casts;
  std::vector<MyType> mappedTypes;    // each column's type by its rule: what its default is read by
  std::vector<MyType> columnTypes;    // the type each column is created with
  // The unique index on the counter column alone, which the table script creates with the table
  // (MySQL wants the counter in a key from the start) and the index script leaves out.
  std::optional<size_t> counterIndex;
  // Serial or identity columns beside the one counter MySQL keeps a table: plain integers, whose
  // values are copied and whose new rows get none from a counter.
  std::vector<size_t> plainCounters;
  // Per SourceTable::indexes entry, per index column: the prefix to index, or none for the whole column.
  std::vector<std::vector<std::optional<int>>> indexPrefixes;
};

// Maps every column, gives a referencing integer column the integer type of the column it references
// (MySQL refuses a foreign key between int and bigint), and fits every key into InnoDB's key budget:
// text and binary columns of the primary key, unique indexes and either side of a foreign key get a
// bounded type, plain indexes a prefix.
TableDesign designTable(const SourceTable& table, const Destination& destination,
                        const ReferencedTypes& referenced = {}, const TypeTable& types = TypeTable::builtIn());

}  // namespace qb
