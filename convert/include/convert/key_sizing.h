#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "types/my_type.h"

namespace qb {

// InnoDB's longest key, in bytes, for every key part together.
inline constexpr int kMaxKeyBytes = 3072;

// A column as a key sees it: its MySQL type, and the length the source declared for a character
// column whose mapping dropped it (varchar(300) becomes longtext).
struct KeyColumnType {
  MyType type;
  std::optional<int32_t> declaredLength;
};

// A key's kind decides how an over-long key is fitted. A unique one (primary key, unique constraint
// or index, either side of a foreign key) must compare whole values, so its character and binary
// columns are given a bounded type; a plain index keeps the types and indexes a prefix.
enum class KeyKind { Unique, Plain };

struct KeyShape {
  KeyKind kind = KeyKind::Plain;
  std::vector<size_t> columns;  // positions in the table's column list, in key order
};

struct SizedKeys {
  std::vector<MyType> types;  // every column's type, bounded where a unique key needs it
  // Per key, per key column: the prefix length to index (characters, or bytes for binary), or none.
  std::vector<std::vector<std::optional<int>>> prefixes;
};

// Fits every key of a table into kMaxKeyBytes. A TEXT or BLOB column in a unique key becomes
// varchar(n) / varbinary(n), keeping a declared length that fits; a composite key shares the budget
// between its character and binary columns. A plain index indexes a prefix of a TEXT or BLOB column,
// and of a character column only where the whole key would not fit.
SizedKeys sizeKeys(const std::vector<KeyColumnType>& columns, const std::vector<KeyShape>& keys);

}  // namespace qb
