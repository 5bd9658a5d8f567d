#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "convert/names.h"
#include "convert/table_design.h"
#include "db/source_table.h"
#include "types/type_table.h"

namespace qb {

struct FingerprintColumn {
  std::string sourceName;
  std::string targetName;
  CanonicalForm form = CanonicalForm::CountOnly;
  SentAs sent = SentAs::AsIs;  // how the copy reads the source column: the comparison reads it alike
  uint32_t sourceTypeOid = 0;  // domains resolved to their base type
  bool nullable = true;        // the source column may hold NULL
  // The destination prints its value in the canonical form as it stands: a decimal of the source's
  // scale, a datetime with six digits of fraction. A table that existed before the run may differ,
  // and then every value differs.
  bool printedAlike = false;
  // The destination column holds its text as utf8mb4, the form hashed, so it needs no conversion.
  bool targetUtf8mb4 = false;
};

// The columns to compare, in the source's order, each matched to the destination column the table
// script creates for it and given the form its source type and destination type share.
std::vector<FingerprintColumn> fingerprintColumns(const SourceTable& table, const DestinationNames& names,
                                                  const TableDesign& design);

// The quick comparison, one row: count(*), the count of non-NULL values of each CountOnly column,
// then the sum over the rows of a 60-bit slice of the SHA-256 of the row's canonical texts put together
// (NULLs marked in the text). Summed, not combined bit-wise, so that duplicate rows do not cancel
// out. Equal sums on both sides mean equal tables, values moved between rows included.
// `sourceUtf8`: the source database's encoding is UTF8, the bytes the destination holds.
// `where`, when given, limits the source's rows as targetRowQuery's does the destination's.
std::string sourceRowQuery(const std::string& qualifiedTable, const std::vector<FingerprintColumn>& columns,
                           bool sourceUtf8 = true, const std::string& where = {});
// `where`, when given, limits the destination's rows (the text follows " WHERE "), so that parts of
// a table can be summed on several connections and added up.
std::string targetRowQuery(const std::string& targetTable, const std::vector<FingerprintColumn>& columns,
                           const std::string& where = {});

// The column by column comparison that names what differs, one row: count(*), then per column the
// count of its non-NULL values and the sum of a 60-bit slice of the SHA-256 of each value's canonical
// text (0 when there is none; CountOnly columns give the count alone).
std::string sourceFingerprintQuery(const std::string& qualifiedTable, const std::vector<FingerprintColumn>& columns);
std::string targetFingerprintQuery(const std::string& targetTable, const std::vector<FingerprintColumn>& columns);

}  // namespace qb
