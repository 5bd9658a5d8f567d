/*
 * Checks how a table's foreign keys are carried to MySQL: first the text of the ALTER TABLE
 * script, then the column types chosen so that a key can be created. Both tests build a source
 * table in memory with the same helpers, so no server is needed. The script test compares the
 * whole output, note lines and line ends included, so a change of wording or spacing fails it. The
 * type test designs a table with and without the referenced types and compares the results.
 */
#include <gtest/gtest.h>

#include "convert/carried.h"
#include "convert/foreign_key_script.h"
#include "convert/table_design.h"
#include "db/pg_types.h"
#include "support/my_types.h"

namespace qb {
namespace {

// A column of a PostgreSQL type: int2, int4, or varchar(20) for kVarchar.
SourceColumn columnOf(const std::string& name, uint32_t oid, bool autoIncrement = false) {
  SourceColumn c;
  c.field.name = name;
  c.field.isAutoIncrement = autoIncrement;
  // PostgreSQL's length modifier for varchar counts four bytes more than the declared length, so
  // 24 means varchar(20); -1 means no modifier.
  c.type = {oid, oid == pgtype::kVarchar ? 24 : -1, 'b', oid == pgtype::kVarchar ? 'S' : 'N', autoIncrement, {}, {}};
  return c;
}

// Each key column pairs a name with its position in the table's columns, counted from 0, and the
// two must agree. Actions and flags keep their defaults, which the script writes as NO ACTION with
// no note.
ForeignKey keyOf(const std::string& name, std::vector<KeyColumn> columns, const std::string& referencedTable,
                 std::vector<std::string> referencedColumns) {
  ForeignKey fk;
  fk.name = name;
  fk.columns = std::move(columns);
  fk.referencedSchema = "public";
  fk.referencedTable = referencedTable;
  fk.referencedColumns = std::move(referencedColumns);
  return fk;
}

struct KeyCase {
  const char* label;
  ForeignKey key;
  const char* statement;
};

TEST(ForeignKeyScript, OneStatementPerKeyWithWhatMySqlCannotKeepNoted) {
  SourceTable table;
  table.name = "Order Lines";
  // The order matters: the keys below and the carried check refer to these columns by position, 0
  // to 2.
  table.columns = {columnOf("Order Id", pgtype::kInt4), columnOf("sku", pgtype::kVarchar), columnOf("n", pgtype::kInt4)};
  // Order Id may hold NULL; n may not.
  table.columns[0].field.attributes = adFldIsNullable;
  const DestinationNames names = destinationNames(table);
  // A check on sku, as carried.
  CarriedDefinitions carried;
  // The 1 is the position of sku, which links this check to the keys that write that column.
  carried.checks.push_back({"order_lines_sku_set", "`sku` <> ''", {1}});

  ForeignKey cascade = keyOf("ol_order_fkey", {{"Order Id", 0}}, "Orders", {"Id"});
  cascade.onDelete = ForeignKeyAction::Cascade;
  cascade.onUpdate = ForeignKeyAction::SetNull;
  // This key also includes the checked column sku, but neither RESTRICT nor NO ACTION writes it,
  // so only the deferral is noted.
  ForeignKey deferred = keyOf("ol_sku_fkey", {{"sku", 1}, {"n", 2}}, "items", {"sku", "n"});
  deferred.deferrable = deferred.initiallyDeferred = true;
  deferred.onDelete = ForeignKeyAction::Restrict;
  // Two unsupported properties on one key must share a single note, separated by a comma.
  ForeignKey full = keyOf("ol_full", {{"n", 2}}, "items", {"n"});
  full.matchFull = true;
  full.onUpdate = ForeignKeyAction::SetDefault;
  ForeignKey notNull = keyOf("ol_n", {{"n", 2}}, "items", {"n"});
  notNull.onDelete = ForeignKeyAction::SetNull;
  ForeignKey checked = keyOf("ol_sku", {{"sku", 1}}, "items", {"sku"});
  checked.onDelete = ForeignKeyAction::Cascade;
  checked.onUpdate = ForeignKeyAction::Cascade;

  // In the last case the table prefix and key name make 12 + 70 = 82 characters, over MySQL's
  // limit of 64, so the expected name is cut and ends in an eight-character suffix.
  const KeyCase cases[] = {
      {"actions, normalised names",
       cascade,
       "ALTER TABLE `order_lines` ADD CONSTRAINT `order_lines_ol_order_fkey` FOREIGN KEY (`order_id`) REFERENCES "
       "`orders` (`id`) ON DELETE CASCADE ON UPDATE SET NULL;\r\n"},
      {"deferrable, composite",
       deferred,
       "-- order_lines_ol_sku_fkey: the source key is DEFERRABLE INITIALLY DEFERRED; written as a plain key\r\n"
       "ALTER TABLE `order_lines` ADD CONSTRAINT `order_lines_ol_sku_fkey` FOREIGN KEY (`sku`, `n`) REFERENCES "
       "`items` (`sku`, `n`) ON DELETE RESTRICT ON UPDATE NO ACTION;\r\n"},
      {"MATCH FULL and SET DEFAULT, which InnoDB refuses",
       full,
       "-- order_lines_ol_full: the source key is MATCH FULL, ON UPDATE SET DEFAULT; written as a plain key\r\n"
       "ALTER TABLE `order_lines` ADD CONSTRAINT `order_lines_ol_full` FOREIGN KEY (`n`) REFERENCES `items` (`n`) "
       "ON DELETE NO ACTION ON UPDATE NO ACTION;\r\n"},
      // InnoDB refuses SET NULL on a NOT NULL column (errno 150).
      {"SET NULL on a NOT NULL column",
       notNull,
       "-- order_lines_ol_n: the source key is ON DELETE SET NULL (column n is NOT NULL); written as a plain key\r\n"
       "ALTER TABLE `order_lines` ADD CONSTRAINT `order_lines_ol_n` FOREIGN KEY (`n`) REFERENCES `items` (`n`) "
       "ON DELETE NO ACTION ON UPDATE NO ACTION;\r\n"},
      // MariaDB refuses an action writing a column a check uses (1901); deleting the row writes none.
      {"ON UPDATE CASCADE on a checked column",
       checked,
       "-- order_lines_ol_sku: the source key is ON UPDATE CASCADE (check order_lines_sku_set uses column sku); "
       "written as a plain key\r\n"
       "ALTER TABLE `order_lines` ADD CONSTRAINT `order_lines_ol_sku` FOREIGN KEY (`sku`) REFERENCES `items` (`sku`) "
       "ON DELETE CASCADE ON UPDATE NO ACTION;\r\n"},
      {"a name over 64 characters is cut",
       keyOf(std::string(70, 'k'), {{"n", 2}}, "items", {"n"}),
       "ALTER TABLE `order_lines` ADD CONSTRAINT `order_lines_kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk_a2752dde` "
       "FOREIGN KEY (`n`) REFERENCES `items` (`n`) ON DELETE NO ACTION ON UPDATE NO ACTION;\r\n"},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.label);
    // Replacing the list leaves one key per pass, so the output holds no other case's statement.
    table.foreignKeys = {c.key};
    EXPECT_EQ(WriteForeignKeyScript(table, names, &carried), c.statement);
  }
}

struct WideningCase {
  const char* label;
  SourceColumn column;
  const char* referencedType;
  const char* created;
};

// InnoDB needs integer key columns of the same size on both sides. An integer column referencing a
// bigint serial key therefore becomes bigint, without taking over auto_increment or UNIQUE, and a
// bigint referencing an integer becomes integer.
TEST(TableDesign, ReferencingIntegerColumnsTakeTheReferencedIntegerType) {
  const WideningCase cases[] = {
      {"integer onto a serial key", columnOf("a", pgtype::kInt4), "bigint auto_increment UNIQUE ", "bigint"},
      {"smallint onto integer", columnOf("a", pgtype::kInt2), "integer", "integer"},
      {"bigint onto integer", columnOf("a", pgtype::kInt8), "integer", "integer"},
      {"own auto-increment stays", columnOf("a", pgtype::kInt4, true), "integer", "bigint auto_increment UNIQUE "},
      {"text keeps its kind", columnOf("a", pgtype::kVarchar), "integer", "varchar(20)"},
      {"integer onto text is left to MySQL", columnOf("a", pgtype::kInt4), "varchar(20)", "integer"},
  };
  for (const WideningCase& c : cases) {
    SCOPED_TRACE(c.label);
    SourceTable table;
    table.name = "t";
    table.columns = {c.column};
    table.foreignKeys = {keyOf("fk", {{"a", 0}}, "r", {"id"})};
    const TableDesign design = designTable(table, Destination::of(Dialect::MySql8), {{test::myType(c.referencedType)}});
    EXPECT_EQ(design.columnTypes.at(0).text(), c.created);
    // The mapped type must stay what the column gets when no referenced types are passed, even
    // where the created type was changed to fit the key.
    EXPECT_EQ(design.mappedTypes.at(0), designTable(table, Destination::of(Dialect::MySql8)).columnTypes.at(0));
  }
}

}  // namespace
}  // namespace qb
