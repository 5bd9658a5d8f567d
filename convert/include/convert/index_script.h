#pragma once

#include <string>
#include <vector>

#include "convert/carried.h"
#include "convert/names.h"
#include "convert/table_design.h"
#include "db/source_table.h"

namespace qb {

// A GiST index on one spatial column: MySQL's SPATIAL index.
bool isSpatialIndex(const SourceIndex& index, const TableDesign& design);

// Why a spatial index is left out, or "": a SPATIAL index takes only a NOT NULL column, and MySQL 8's
// optimizer uses one only on a column of one SRID.
std::string spatialIndexLeftOut(const SourceIndex& index, const SourceTable& table, const TableDesign& design);

// The destination name of a source index.
std::string indexName(const DestinationNames& names, const SourceIndex& index);

// The columns of the table's n-th source index as a key lists them, with their prefixes.
std::string indexColumnList(const DestinationNames& names, const TableDesign& design, const SourceTable& table,
                            size_t n);

// One index of the table as the destination gets it.
struct IndexStatement {
  std::string name;       // the destination's index name
  // For an index over plain columns, "[UNIQUE ]INDEX `name` (columns)", which both CREATE TABLE and
  // ALTER TABLE ... ADD take, so that several go in one statement; "" for an expression index.
  std::string clause;
  std::string statement;  // the statement alone, ending in ";", as it is sent on its own
  std::string text;       // as the script writes it: a comment line where one is due, the statement, CR LF
};

// One statement per source index of the table but the primary key's and the counter's (both in the
// table script), in index name order. Unique indexes (unique constraints among them) stay unique,
// but for partial ones, which become plain indexes under a comment that says why; plain ones index
// a prefix of a column where the design says so. The expression indexes that translate follow, when
// the carried definitions are given.
std::vector<IndexStatement> indexStatements(const SourceTable& table, const DestinationNames& names,
                                            const TableDesign& design, const CarriedDefinitions* carried = nullptr);

// Their texts, one after the other: a CREATE INDEX statement per plain index.
std::string WriteIndexScript(const SourceTable& table, const DestinationNames& names, const TableDesign& design,
                             const CarriedDefinitions* carried = nullptr);

}  // namespace qb
