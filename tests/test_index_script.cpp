/*
 * Checks the index statements made from a real PostgreSQL table, first as text and then by running
 * them on the destination server. The first test reads the tables back from the source catalogue
 * and compares the script. The second runs a whole conversion through a fake window, which appends
 * the statements to the window's index text, applies that text and reads the resulting indexes
 * from information_schema. Both share the same table definitions and expected statements, so a
 * change to an index in kOrderLines has to be carried into the expected text and the catalogue
 * listing.
 */
#include <gtest/gtest.h>

#include "window/apply_script.h"
#include "convert/index_script.h"
#include "window/run.h"
#include "db/connection_string.h"
#include "db/source_table.h"
#include "support/fake_port.h"
#include "support/servers.h"

namespace qb {
namespace {

using test::FakeWindow;
using test::ScratchDatabases;

// The literal 'x;y' puts a semicolon inside a predicate, and the script repeats that predicate in
// a "--" line. Applying the script therefore also shows that a semicolon within a comment does not
// end a statement.
constexpr const char* kOrderLines = R"(
CREATE TABLE "Order Lines" ("Line Id" integer PRIMARY KEY, "Order Id" integer NOT NULL, qty integer,
                            sku varchar(20), "CustomerId" integer);
CREATE INDEX ix_single ON "Order Lines" (qty);
CREATE INDEX ix_comp ON "Order Lines" (qty, "Order Id");
CREATE UNIQUE INDEX ux_sku ON "Order Lines" (sku);
CREATE INDEX ix_part ON "Order Lines" ("CustomerId") WHERE qty > 0;
CREATE UNIQUE INDEX ux_part ON "Order Lines" ("Order Id", sku) WHERE sku <> 'x;y';
CREATE INDEX ix_expr ON "Order Lines" (lower(sku));
CREATE INDEX ix_mixed ON "Order Lines" (qty, lower(sku));
CREATE INDEX ix_incl ON "Order Lines" (sku) INCLUDE (qty);
CREATE INDEX "IX Cust" ON "Order Lines" ("CustomerId", "Order Id");
CREATE TABLE plain (a integer);
)";

// Without the carried definitions expression indexes (ix_expr, ix_mixed) are left out; so is the
// primary key's index, which the table script made; INCLUDE columns do not reach the statements. A partial index indexes every
// row; a partial unique one is a plain index, or MySQL would refuse rows PostgreSQL takes.
constexpr const char* kOrderLinesStatements =
    "CREATE  INDEX `order_lines_IX Cust_ndx` ON `order_lines` (`customerid`, `order_id`);\r\n"
    "CREATE  INDEX `order_lines_ix_comp_ndx` ON `order_lines` (`qty`, `order_id`);\r\n"
    "CREATE  INDEX `order_lines_ix_incl_ndx` ON `order_lines` (`sku`);\r\n"
    "CREATE  INDEX `order_lines_ix_part_ndx` ON `order_lines` (`customerid`);\r\n"
    "CREATE  INDEX `order_lines_ix_single_ndx` ON `order_lines` (`qty`);\r\n"
    "-- `order_lines_ux_part_ndx`: unique in PostgreSQL only WHERE ((sku)::text <> 'x;y'::text); MySQL has no "
    "partial index, so it is a plain one\r\n"
    "CREATE  INDEX `order_lines_ux_part_ndx` ON `order_lines` (`order_id`, `sku`);\r\n"
    "CREATE UNIQUE INDEX `order_lines_ux_sku_ndx` ON `order_lines` (`sku`);\r\n";

// The conversion carries them: on MariaDB each expression is a virtual column, indexed.
constexpr const char* kExpressionStatements =
    "ALTER TABLE `order_lines` ADD COLUMN `ix_expr_1` varchar(20) AS (LOWER(`sku`)) VIRTUAL, "
    "ADD INDEX `order_lines_ix_expr_ndx` (`ix_expr_1`);\r\n"
    "ALTER TABLE `order_lines` ADD COLUMN `ix_mixed_2` varchar(20) AS (LOWER(`sku`)) VIRTUAL, "
    "ADD INDEX `order_lines_ix_mixed_ndx` (`qty`, `ix_mixed_2`);\r\n";

// Writes the script without passing carried definitions, so expression indexes are missing from
// its result. Names and design both come from the table as read from the catalogue.
std::string indexScriptOf(PgConnection& pg, const char* listed) {
  const SourceTable table = readSourceTable(pg, TableRef::listed(listed));
  return WriteIndexScript(table, destinationNames(table), designTable(table, Destination::of(Dialect::MariaDb)));
}

TEST(IndexScript, StatementsPerSourceIndex) {
  QB_REQUIRE_SERVERS();
  ScratchDatabases db;
  db.pgExec(kOrderLines);

  // The table named plain has no index and must add nothing, so the joined text still equals the
  // statements of the first table.
  EXPECT_EQ(indexScriptOf(db.pg(), "Order Lines") + indexScriptOf(db.pg(), "plain"), kOrderLinesStatements);
}

TEST(IndexScript, ApplyingTheAreaCreatesTheIndexes) {
  QB_REQUIRE_SERVERS();
  ScratchDatabases db;
  db.pgExec(kOrderLines);
  test::WindowConnections cnn(db);
  PgConnection& source = cnn.source;
  MyConnection& target = cnn.target;
  FakeWindow w;
  w.copy = false;
  // Text already in the box must stay in front of what the run appends. It is also executed as the
  // first statement when the script is applied.
  w.txtIndexes = "SELECT 1;";
  w.addListedRow("Order Lines", 0);
  w.addListedRow("plain", 0);

  RunConversion(source, target, w);
  ASSERT_EQ(w.boxes.size(), 1u);
  EXPECT_EQ(w.boxes[0].text, "Done");
  // Expression indexes follow the others instead of being sorted in among them: ix_expr comes
  // after ux_sku here, although by name it would stand between ix_comp and ix_incl.
  EXPECT_EQ(w.txtIndexes, std::string("SELECT 1;") + kOrderLinesStatements + kExpressionStatements);

  ApplyScript(target, w.txtIndexes, w, w);
  // The box from the conversion is still recorded at index 0, so the one from applying the script
  // is at index 1.
  ASSERT_EQ(w.boxes.size(), 2u);
  EXPECT_EQ(w.boxes[1].title, "Quillbridge");
  EXPECT_EQ(w.boxes[1].text, "OK!");
  // BINARY sorts by byte value, which puts PRIMARY first and "IX Cust" before "ix_comp" whatever
  // the server's collation. Sorting by seq_in_index next keeps the columns in key order, so a
  // swapped pair such as order_id before qty would fail.
  EXPECT_EQ(db.myScalar("SELECT GROUP_CONCAT(index_name, ':', column_name ORDER BY BINARY index_name, seq_in_index "
                        "SEPARATOR ';') FROM information_schema.statistics "
                        "WHERE table_schema = DATABASE() AND table_name = 'order_lines'"),
            "PRIMARY:line_id;"
            "order_lines_IX Cust_ndx:customerid;order_lines_IX Cust_ndx:order_id;"
            "order_lines_ix_comp_ndx:qty;order_lines_ix_comp_ndx:order_id;"
            "order_lines_ix_expr_ndx:ix_expr_1;"
            "order_lines_ix_incl_ndx:sku;"
            "order_lines_ix_mixed_ndx:qty;order_lines_ix_mixed_ndx:ix_mixed_2;"
            "order_lines_ix_part_ndx:customerid;"
            "order_lines_ix_single_ndx:qty;"
            "order_lines_ux_part_ndx:order_id;order_lines_ux_part_ndx:sku;"
            "order_lines_ux_sku_ndx:sku");
  // A non_unique of 0 marks a unique index. ux_part must be missing from this list, since it was
  // created as a plain one.
  EXPECT_EQ(db.myScalar("SELECT GROUP_CONCAT(DISTINCT index_name ORDER BY BINARY index_name) FROM "
                        "information_schema.statistics WHERE table_schema = DATABASE() AND table_name = 'order_lines' "
                        "AND non_unique = 0"),
            "PRIMARY,order_lines_ux_sku_ndx");
}

}  // namespace
}  // namespace qb
