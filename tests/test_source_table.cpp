/*
 * Checks on live servers what readSourceTable reports about the keys, indexes and foreign keys of
 * a PostgreSQL table, and that a copy reads the very table described. The first test compares the
 * description field by field, with two helpers for lists of key columns. The second goes on to the
 * destination through readTablePlan, copyTableOf and CopyRows, then queries MySQL for the result.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "convert/names.h"
#include "copy/plan.h"
#include "copy/row_copy.h"
#include "db/source_table.h"
#include "engine/planning.h"
#include "support/fake_port.h"
#include "support/servers.h"

namespace qb {
namespace {

using test::ScratchDatabases;

// Keeps the order of the key, so comparing the result also checks that qty comes before Line,
// although the table has them the other way round.
std::vector<std::string> namesOf(const std::vector<KeyColumn>& columns) {
  std::vector<std::string> names;
  for (const KeyColumn& c : columns) names.push_back(c.name);
  return names;
}

// Every key column must point at the column of its name, gaps of dropped columns notwithstanding.
void expectPositionsMatch(const SourceTable& table, const std::vector<KeyColumn>& columns) {
  for (const KeyColumn& c : columns) {
    // Guards the index below; a failed ASSERT leaves just this helper, and the calling test goes
    // on.
    ASSERT_LT(c.position, table.columns.size());
    EXPECT_EQ(table.columns[c.position].field.name, c.name);
  }
}

// PostgreSQL keeps the number of a dropped column: with gone removed, qty is still number 3, but
// second among the remaining columns, at index 1. A position computed as number minus one would
// point at sku.
TEST(SourceTable, KeysIndexesAndForeignKeys) {
  QB_REQUIRE_SERVERS();
  ScratchDatabases db;
  db.pgExec(R"(
CREATE SCHEMA ref;
CREATE TABLE ref."Parent" (a int, b int, PRIMARY KEY (b, a));
CREATE TABLE other (id int PRIMARY KEY);
CREATE TABLE child (gone int, "Line" int, qty int, sku text, pa int, pb int, o int,
  CONSTRAINT "Child Key" PRIMARY KEY (qty, "Line"),
  CONSTRAINT fk_parent FOREIGN KEY (pb, pa) REFERENCES ref."Parent" (b, a)
    MATCH FULL ON DELETE CASCADE ON UPDATE SET NULL DEFERRABLE INITIALLY DEFERRED,
  CONSTRAINT fk_other FOREIGN KEY (o) REFERENCES other ON DELETE RESTRICT ON UPDATE SET DEFAULT);
ALTER TABLE child DROP COLUMN gone;
CREATE UNIQUE INDEX ux_sku ON child (sku);
CREATE INDEX ix_part ON child (o, qty) WHERE qty > 0;
CREATE INDEX ix_incl ON child (pa) INCLUDE (pb);
CREATE INDEX ix_expr ON child (lower(sku));
CREATE INDEX ix_fk_plain ON child (pb);
CREATE TABLE bare (x int);
)");
  const SourceTable child = readSourceTable(db.pg(), TableRef::listed("child"));

  ASSERT_TRUE(child.primaryKey.has_value());
  EXPECT_EQ(child.primaryKey->name, "Child Key");
  EXPECT_EQ(namesOf(child.primaryKey->columns), (std::vector<std::string>{"qty", "Line"}));
  expectPositionsMatch(child, child.primaryKey->columns);

  struct IndexCase {
    const char* name;
    std::vector<std::string> columns;
    bool unique, primary;
  };
  // In the order the description must have, by name and not by creation. The table has six indexes
  // and five are expected: ix_expr is absent, its key being an expression. ix_incl shows pa alone
  // because an INCLUDE column is no part of the key.
  const IndexCase indexes[] = {
      {"Child Key", {"qty", "Line"}, true, true},
      {"ix_fk_plain", {"pb"}, false, false},
      {"ix_incl", {"pa"}, false, false},
      {"ix_part", {"o", "qty"}, false, false},
      {"ux_sku", {"sku"}, true, false},
  };
  ASSERT_EQ(child.indexes.size(), std::size(indexes));
  for (size_t i = 0; i < std::size(indexes); ++i) {
    SCOPED_TRACE(indexes[i].name);
    EXPECT_EQ(child.indexes[i].name, indexes[i].name);
    EXPECT_EQ(namesOf(child.indexes[i].columns), indexes[i].columns);
    EXPECT_EQ(child.indexes[i].unique, indexes[i].unique);
    EXPECT_EQ(child.indexes[i].primary, indexes[i].primary);
    expectPositionsMatch(child, child.indexes[i].columns);
  }

  ASSERT_EQ(child.foreignKeys.size(), 2u);
  const ForeignKey& other = child.foreignKeys[0];
  EXPECT_EQ(other.name, "fk_other");
  EXPECT_EQ(namesOf(other.columns), (std::vector<std::string>{"o"}));
  EXPECT_EQ(other.referencedSchema, "public");
  EXPECT_EQ(other.referencedTable, "other");
  // The constraint names no referenced column, so PostgreSQL takes the primary key of the other
  // table.
  EXPECT_EQ(other.referencedColumns, (std::vector<std::string>{"id"}));
  EXPECT_EQ(other.onDelete, ForeignKeyAction::Restrict);
  EXPECT_EQ(other.onUpdate, ForeignKeyAction::SetDefault);
  EXPECT_FALSE(other.deferrable);
  EXPECT_FALSE(other.initiallyDeferred);
  EXPECT_FALSE(other.matchFull);

  const ForeignKey& parent = child.foreignKeys[1];
  EXPECT_EQ(parent.name, "fk_parent");
  // Both lists follow the constraint and pair by index, pb with b and pa with a; putting one of
  // them in table order would cross the pairs.
  EXPECT_EQ(namesOf(parent.columns), (std::vector<std::string>{"pb", "pa"}));
  expectPositionsMatch(child, parent.columns);
  EXPECT_EQ(parent.referencedSchema, "ref");
  EXPECT_EQ(parent.referencedTable, "Parent");
  EXPECT_EQ(parent.referencedColumns, (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(parent.onDelete, ForeignKeyAction::Cascade);
  EXPECT_EQ(parent.onUpdate, ForeignKeyAction::SetNull);
  EXPECT_TRUE(parent.deferrable);
  EXPECT_TRUE(parent.initiallyDeferred);
  EXPECT_TRUE(parent.matchFull);

  const SourceTable bare = readSourceTable(db.pg(), TableRef::listed("bare"));
  EXPECT_FALSE(bare.primaryKey.has_value());
  EXPECT_TRUE(bare.indexes.empty());
  EXPECT_TRUE(bare.foreignKeys.empty());
}

// The copy reads the table the description is of, in its own schema, whatever the search path reaches
// under the same name.
TEST(SourceTable, CopyReadsTheDescribedTable) {
  QB_REQUIRE_SERVERS();
  ScratchDatabases db;
  db.pgExec(
      "CREATE SCHEMA off; CREATE TABLE off.\"Items\" (v text); INSERT INTO off.\"Items\" VALUES ('off path');"
      "CREATE TABLE public.\"Items\" (v text); INSERT INTO public.\"Items\" VALUES ('on path');");
  db.myExec("CREATE TABLE items (v longtext)");
  test::WindowConnections cnn(db);

  const TablePlan items = readTablePlan(cnn.source, TableRef::qualified("off", "Items"), destinationOf(cnn.target));
  EXPECT_EQ(items.names.table, "items");
  test::FakeWindow w;
  MyTransaction copy(cnn.target);
  CopyRows(cnn.source, copy, copyTableOf(items), 1, w);
  // Each schema's table holds one row with its own text, so reading the wrong one would give "on
  // path".
  EXPECT_EQ(db.myScalar("SELECT GROUP_CONCAT(v) FROM items"), "off path");
}

}  // namespace
}  // namespace qb
