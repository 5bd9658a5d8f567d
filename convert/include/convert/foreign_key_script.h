#pragma once

#include <set>
#include <string>
#include <vector>

#include "convert/carried.h"
#include "convert/names.h"
#include "db/source_table.h"

namespace qb {

// One foreign key as the destination gets it.
struct ForeignKeyStatement {
  std::string name;             // the destination's constraint name
  std::string table;            // the destination table that holds it
  std::vector<std::string> columns;  // its destination columns, in the key's order
  std::string referencedTable;  // the destination name of the table it references
  std::string referencedSchema;      // the source table it references: its schema
  std::string referencedSourceName;  // and its name
  std::vector<std::string> referencedColumns;
  std::string onDelete, onUpdate;  // the actions as written: "NO ACTION", "CASCADE", ...
  // What the source key has that the statement does not keep, each with why ("ON DELETE SET NULL:
  // ...").
  std::vector<std::string> lost;
  std::string text;  // a comment line naming what is lost, then the ALTER TABLE statement; CR LF line ends
};

// One ALTER TABLE ... ADD CONSTRAINT ... FOREIGN KEY statement per foreign key of the table. What
// MySQL cannot keep of a key (deferral, MATCH FULL, SET DEFAULT; SET NULL on a NOT NULL column; with
// the carried checks, SET NULL and ON UPDATE CASCADE on a column a check uses) is written as a plain
// key, with a comment line before it saying so.
std::vector<ForeignKeyStatement> foreignKeyStatements(const SourceTable& table, const DestinationNames& names,
                                                      const CarriedDefinitions* carried = nullptr);

// The key's comment line (where it loses something) and statement, from its fields.
std::string foreignKeyText(const ForeignKeyStatement& key);

// MySQL names foreign keys within the database, PostgreSQL within their table: a key whose name
// (without case) `taken` holds, or a key of an earlier table in the order given has, is renamed
// "<name>_2", "_3", ..., its text with it. Returns each change.
std::vector<RenamedObject> distinguishForeignKeys(std::vector<std::vector<ForeignKeyStatement>*> tables,
                                                  const std::set<std::string>& taken = {});

// Their texts, one after the other.
std::string WriteForeignKeyScript(const SourceTable& table, const DestinationNames& names,
                                  const CarriedDefinitions* carried = nullptr);

// Puts the key's column pairs in the order of the referenced table's primary key or full unique
// index over the same columns: InnoDB finds the referenced index by its leading columns in order
// (errno 150 otherwise). A key whose columns already lead such an index in order is left as it is.
void orderLikeReferencedKey(ForeignKey& fk, const SourceTable& referenced);

}  // namespace qb
