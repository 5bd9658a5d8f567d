#include <gtest/gtest.h>

#include "convert/foreign_key_script.h"
#include "convert/table_design.h"

namespace qb {
namespace {

SourceColumn columnOf(const std::string& name, DataTypeEnum type, bool autoIncrement = false) {
  SourceColumn c;
  c.field.name = name;
  c.field.type = type;
  c.field.definedSize = type == adVarChar ? 20 : 4;
  c.field.precision = 10;
  c.field.isAutoIncrement = autoIncrement;
  return c;
}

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
  table.columns = {columnOf("Order Id", adInteger), columnOf("sku", adVarChar), columnOf("n", adInteger)};
  const DestinationNames names = destinationNames(table);

  ForeignKey cascade = keyOf("ol_order_fkey", {{"Order Id", 0}}, "Orders", {"Id"});
  cascade.onDelete = ForeignKeyAction::Cascade;
  cascade.onUpdate = ForeignKeyAction::SetNull;
  ForeignKey deferred = keyOf("ol_sku_fkey", {{"sku", 1}, {"n", 2}}, "items", {"sku", "n"});
  deferred.deferrable = deferred.initiallyDeferred = true;
  deferred.onDelete = ForeignKeyAction::Restrict;
  ForeignKey full = keyOf("ol_full", {{"n", 2}}, "items", {"n"});
  full.matchFull = true;
  full.onUpdate = ForeignKeyAction::SetDefault;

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
      {"a name over 64 characters is cut",
       keyOf(std::string(70, 'k'), {{"n", 2}}, "items", {"n"}),
       "ALTER TABLE `order_lines` ADD CONSTRAINT `order_lines_kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk_a2752dde` "
       "FOREIGN KEY (`n`) REFERENCES `items` (`n`) ON DELETE NO ACTION ON UPDATE NO ACTION;\r\n"},
  };
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.label);
    table.foreignKeys = {c.key};
    EXPECT_EQ(WriteForeignKeyScript(table, names), c.statement);
  }
}

struct WideningCase {
  const char* label;
  SourceColumn column;
  const char* referencedType;
  const char* created;
};

TEST(TableDesign, ReferencingIntegerColumnsTakeTheReferencedIntegerType) {
  const WideningCase cases[] = {
      {"integer onto a serial key", columnOf("a", adInteger), "bigint auto_increment UNIQUE ", "bigint"},
      {"smallint onto integer", columnOf("a", adSmallInt), "integer", "integer"},
      {"bigint onto integer", columnOf("a", adBigInt), "integer", "integer"},
      {"own auto-increment stays", columnOf("a", adInteger, true), "integer", "bigint auto_increment UNIQUE "},
      {"text keeps its kind", columnOf("a", adVarChar), "integer", "varchar(20)"},
      {"integer onto text is left to MySQL", columnOf("a", adInteger), "varchar(20)", "integer"},
  };
  for (const WideningCase& c : cases) {
    SCOPED_TRACE(c.label);
    SourceTable table;
    table.name = "t";
    table.columns = {c.column};
    table.foreignKeys = {keyOf("fk", {{"a", 0}}, "r", {"id"})};
    const TableDesign design = designTable(table, Dialect::MySql8, {{c.referencedType}});
    EXPECT_EQ(design.columnTypes.at(0), c.created);
    EXPECT_EQ(design.mappedTypes.at(0), designTable(table, Dialect::MySql8).columnTypes.at(0));
  }
}

}  // namespace
}  // namespace qb
