/*
 * Builds the destination's table scripts from real PostgreSQL tables, compares their text exactly,
 * and runs them on the destination. The path is the same throughout: DDL creates a source table,
 * scriptsOf reads it and builds both scripts, and the tests read the outcome back from
 * information_schema. Where scripts are run, the create script goes first; the table is then
 * dropped and made again with one column, so that the add-column script meets a table it did not
 * create. Both servers are needed, so each test checks for them before it opens scratch databases.
 */
#include <gtest/gtest.h>

#include "convert/index_script.h"
#include "convert/table_script.h"
#include "db/error.h"
#include "db/mysql.h"
#include "db/source_table.h"
#include "support/servers.h"

namespace qb {
namespace {

using test::ScratchDatabases;

// Column names of a destination table, in column order, joined by ",".
std::string myColumns(ScratchDatabases& db, const std::string& table) {
  // The table name goes unescaped into a single-quoted literal, so a name with a single quote
  // would break the query. Double quotes and backquotes, as in say_"hi", pass through unharmed.
  // Ordering by ordinal_position lets callers check where added columns ended up, not only that
  // they exist.
  return db.myScalar(
      "SELECT GROUP_CONCAT(column_name ORDER BY ordinal_position SEPARATOR ',') FROM information_schema.columns "
      "WHERE table_schema = DATABASE() AND table_name = '" + table + "'");
}

// The scripts of the table the listed name reaches: create mode, then add-column mode.
struct Scripts {
  SourceTable source;
  // Derived from source, and used both in the scripts and to find the table on the destination
  // afterwards.
  DestinationNames names;
  std::string create;
  std::string add;
};

// Reads the source once and builds both scripts from the same names and design, so differences
// between them come from the mode alone. The design is for MariaDB, which is why the expected
// texts end in utf8mb4_nopad_bin. The listed name is used exactly as given, capitals included.
Scripts scriptsOf(PgConnection& pg, const std::string& listed) {
  Scripts s{readSourceTable(pg, TableRef::listed(listed)), {}, {}, {}};
  s.names = destinationNames(s.source);
  const TableDesign design = designTable(s.source, Destination::of(Dialect::MariaDb));
  // The last argument picks the mode: false writes one CREATE TABLE, true writes ALTER TABLE
  // statements.
  s.create = BuildTableScript(s.source, s.names, design, false);
  s.add = BuildTableScript(s.source, s.names, design, true);
  return s;
}

// Takes one ordinary table through both modes, with a serial key, a text default, a required
// decimal and a time default. The texts are compared whole, so line ends and doubled blanks count
// too.
TEST(TableScript, OrdersTableInBothModesRunsOnTheDestination) {
  QB_REQUIRE_SERVERS();
  ScratchDatabases db;
  db.pgExec(
      "CREATE TABLE orders (id serial PRIMARY KEY, name varchar(50) DEFAULT 'n/a', price numeric(10,2) NOT NULL, "
      "created timestamp DEFAULT now())");

  const Scripts orders = scriptsOf(db.pg(), "orders");
  EXPECT_EQ(orders.names.table, "orders");
  EXPECT_EQ(orders.create,
            "CREATE TABLE `orders` ( \r\n"
            " `id` bigint auto_increment NOT NULL ,\r\n"
            " `name` varchar(50) NULL DEFAULT 'n/a',\r\n"
            " `price` decimal(10,2) NOT NULL ,\r\n"
            " `created` datetime(6) NULL DEFAULT CURRENT_TIMESTAMP(6),\r\n"
            " PRIMARY KEY (`id`)) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE utf8mb4_nopad_bin;\r\n");
  // Only the end is compared for MySQL 8, to show that the collation follows the destination:
  // utf8mb4_0900_bin here, utf8mb4_nopad_bin for MariaDB.
  EXPECT_TRUE(BuildTableScript(orders.source, orders.names, designTable(orders.source, Destination::of(Dialect::MySql8)), false)
                  .ends_with(" PRIMARY KEY (`id`)) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE utf8mb4_0900_bin;\r\n"));
  // An ASSERT, because the next line indexes the fourth column and must not run with fewer.
  ASSERT_EQ(orders.source.columns.size(), 4u);
  EXPECT_EQ(orders.source.columns[3].field.name, "created");

  // Each column gets its own ALTER TABLE and the primary key comes last, when its columns exist.
  // The counter therefore needs UNIQUE here, unlike in the create script: MySQL refuses an
  // auto_increment column that has no key when its statement ends.
  EXPECT_EQ(orders.add,
            "ALTER TABLE `orders` ADD COLUMN \r\n"
            " `id` bigint auto_increment UNIQUE  NOT NULL ;\r\n"
            "ALTER TABLE `orders` ADD COLUMN \r\n"
            " `name` varchar(50) NULL DEFAULT 'n/a';\r\n"
            "ALTER TABLE `orders` ADD COLUMN \r\n"
            " `price` decimal(10,2) NOT NULL ;\r\n"
            "ALTER TABLE `orders` ADD COLUMN \r\n"
            " `created` datetime(6) NULL DEFAULT CURRENT_TIMESTAMP(6);\r\n"
            "ALTER TABLE `orders` ADD PRIMARY KEY (`id`);\r\n");

  db.myExec(orders.create);
  EXPECT_EQ(myColumns(db, "orders"), "id,name,price,created");
  EXPECT_EQ(db.myScalar("SELECT column_key FROM information_schema.columns WHERE table_schema = DATABASE() "
                        "AND table_name = 'orders' AND column_name = 'id'"),
            "PRI");

  // Add-column mode grows a destination table that already holds rows.
  db.myExec("DROP TABLE orders; CREATE TABLE orders (note varchar(10)); INSERT INTO orders VALUES ('a'), ('b')");
  // Adding the counter numbers the two rows already there, 1 and 2. That is what lets the later
  // ADD PRIMARY KEY succeed, and why the distinct count below is 2.
  db.myExec(orders.add);
  EXPECT_EQ(myColumns(db, "orders"), "note,id,name,price,created");
  EXPECT_EQ(db.myScalar("SELECT COUNT(DISTINCT id) FROM orders"), "2");
}

// One source table with its expected scripts and destination names. The ddl may create further
// tables; listed says which one is read.
struct NameCase {
  const char* label;
  const char* ddl;           // PostgreSQL
  const char* listed;        // the name as listed
  std::string createScript;
  const char* addScript;
  const char* destination;   // the destination table's name; empty when MySQL cannot hold the table
  const char* columns;       // destination columns after the create script
};

// Must stay above kNameCases, whose initialiser appends it: objects at namespace scope in one file
// are initialised in the order they are defined.
const std::string kOptions = " ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE utf8mb4_nopad_bin;\r\n";

// Destination names are lower case with blanks and colons turned into underscores: "Unit:Price"
// becomes unit_price. Quotes stay in the name, and a backquote is doubled only inside the script,
// so the last fields hold tick`col where the script has tick``col. Key columns follow the key's
// order, not the table's: line_no comes before order_id.
const NameCase kNameCases[] = {
    {"blanks, colons, capitals, composite key in key order",
     R"(CREATE TABLE "Order Details" ("Order Id" integer NOT NULL, "Unit:Price" numeric(10,2),
        "Line No" smallint NOT NULL, PRIMARY KEY ("Line No", "Order Id")))",
     "Order Details",
     "CREATE TABLE `order_details` ( \r\n `order_id` integer NOT NULL ,\r\n `unit_price` decimal(10,2) NULL,\r\n"
     " `line_no` smallint NOT NULL ,\r\n PRIMARY KEY (`line_no`,`order_id`))" + kOptions,
     "ALTER TABLE `order_details` ADD COLUMN \r\n `order_id` integer NOT NULL ;\r\n"
     "ALTER TABLE `order_details` ADD COLUMN \r\n `unit_price` decimal(10,2) NULL;\r\n"
     "ALTER TABLE `order_details` ADD COLUMN \r\n `line_no` smallint NOT NULL ;\r\n"
     "ALTER TABLE `order_details` ADD PRIMARY KEY (`line_no`,`order_id`);\r\n",
     "order_details", "order_id,unit_price,line_no"},
    // The listed "Customer" is read, not the lower-case table that its normalised name would reach.
    {"capitals, beside a lower-case namesake",
     R"(CREATE TABLE "Customer" ("Id" integer PRIMARY KEY, "Full Name" varchar(40) DEFAULT 'x');
        CREATE TABLE customer (other integer))",
     "Customer",
     "CREATE TABLE `customer` ( \r\n `id` integer NOT NULL ,\r\n `full_name` varchar(40) NULL DEFAULT 'x',\r\n"
     " PRIMARY KEY (`id`))" + kOptions,
     "ALTER TABLE `customer` ADD COLUMN \r\n `id` integer NOT NULL ;\r\n"
     "ALTER TABLE `customer` ADD COLUMN \r\n `full_name` varchar(40) NULL DEFAULT 'x';\r\n"
     "ALTER TABLE `customer` ADD PRIMARY KEY (`id`);\r\n",
     "customer", "id,full_name"},
    {"double quotes and backquotes, no key",
     R"(CREATE TABLE "Say ""Hi""" ("Tick`Col" varchar(5)))",
     R"(Say "Hi")",
     "CREATE TABLE `say_\"hi\"` ( \r\n `tick``col` varchar(5) NULL)" + kOptions,
     "ALTER TABLE `say_\"hi\"` ADD COLUMN \r\n `tick``col` varchar(5) NULL;\r\n",
     R"(say_"hi")", "tick`col"},
    {"backquote and colon in the table, double quote in the key column",
     R"(CREATE TABLE "Back`Tick:Table" ("Quote""Col" integer PRIMARY KEY, b boolean NOT NULL DEFAULT true))",
     "Back`Tick:Table",
     "CREATE TABLE `back``tick_table` ( \r\n `quote\"col` integer NOT NULL ,\r\n `b` tinyint(1) NOT NULL  DEFAULT 1,\r\n"
     " PRIMARY KEY (`quote\"col`))" + kOptions,
     "ALTER TABLE `back``tick_table` ADD COLUMN \r\n `quote\"col` integer NOT NULL ;\r\n"
     "ALTER TABLE `back``tick_table` ADD COLUMN \r\n `b` tinyint(1) NOT NULL  DEFAULT 1;\r\n"
     "ALTER TABLE `back``tick_table` ADD PRIMARY KEY (`quote\"col`);\r\n",
     "back`tick_table", "quote\"col,b"},
    // MySQL has no table without columns; the script says so when it runs.
    {"no columns", R"(CREATE TABLE "Empty" ())", "Empty", "CREATE TABLE `empty` ( )" + kOptions, "", "", ""},
};

// All source tables are created before the first is read, so each lookup has to find its table
// among the others.
TEST(TableScript, NamesKeysAndModes) {
  QB_REQUIRE_SERVERS();
  ScratchDatabases db;
  for (const NameCase& c : kNameCases) db.pgExec(c.ddl);

  for (const NameCase& c : kNameCases) {
    SCOPED_TRACE(c.label);
    const Scripts s = scriptsOf(db.pg(), c.listed);
    EXPECT_EQ(s.source.name, c.listed);
    EXPECT_EQ(s.create, c.createScript);
    EXPECT_EQ(s.add, c.addScript);
    // Without a destination name only the texts are compared; neither script is run.
    if (*c.destination == '\0') continue;

    const std::string table = c.destination;
    ASSERT_EQ(s.names.table, table);
    db.myExec(s.create);
    EXPECT_EQ(myColumns(db, table), c.columns);

    // The new table has no rows, so adding NOT NULL columns and a primary key cannot meet
    // duplicates. With two rows, order_details would get the key (0,0) twice. The name must be
    // quoted, since say_"hi" and back`tick_table are not plain identifiers.
    db.myExec("DROP TABLE " + myQuoteIdent(table) + "; CREATE TABLE " + myQuoteIdent(table) + " (existing_col int)");
    db.myExec(s.add);
    EXPECT_EQ(myColumns(db, table), "existing_col," + std::string(c.columns));
  }
}

// MySQL wants a counter column first in some key from CREATE TABLE on. It gets no second unique
// index beside the primary key it is alone, nor beside its own unique index, which comes with the
// table; with no key of its own it keeps UNIQUE. Both scripts run, and the column ends in one key.
TEST(TableScript, ACounterColumnGetsOneKey) {
  QB_REQUIRE_SERVERS();
  ScratchDatabases db;
  struct Case {
    const char* label;
    const char* ddl;
    const char* idLine;     // the counter's line in the create script
    // MySQL names the index of an inline UNIQUE after its column, so id in this list means that
    // the counter kept its UNIQUE.
    const char* idIndexes;  // the destination's indexes over id, by name
  } cases[] = {
      {"the primary key alone", "CREATE TABLE c1 (id serial PRIMARY KEY, v text)",
       " `id` bigint auto_increment NOT NULL ,", "PRIMARY"},
      {"a unique key alone", "CREATE TABLE c2 (id serial CONSTRAINT c2_id_key UNIQUE, code int PRIMARY KEY)",
       " `id` bigint auto_increment NOT NULL ,", "c2_c2_id_key_ndx"},
      {"first of a composite primary key", "CREATE TABLE c3 (id serial, part int, PRIMARY KEY (id, part))",
       " `id` bigint auto_increment UNIQUE  NOT NULL ,", "id,PRIMARY"},
      {"a partial unique index alone", "CREATE TABLE c4 (id serial, v int); CREATE UNIQUE INDEX c4_id ON c4 (id) WHERE v > 0",
       " `id` bigint auto_increment UNIQUE  NOT NULL ,", "c4_c4_id_ndx,id"},
      {"no key", "CREATE TABLE c5 (id bigint GENERATED ALWAYS AS IDENTITY, v text)",
       " `id` bigint auto_increment UNIQUE  NOT NULL ,", "id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    db.pgExec(c.ddl);
    // "CREATE TABLE " is 13 characters long, so this takes the two after it, such as c1. A new
    // case must begin the same way and have a two-character table name.
    const Scripts s = scriptsOf(db.pg(), std::string(c.ddl).substr(13, 2));
    const TableDesign design = designTable(s.source, Destination::of(Dialect::MariaDb));
    EXPECT_NE(s.create.find(c.idLine), std::string::npos) << s.create;
    const std::string table = s.names.table;
    db.myExec(s.create);
    // The remaining indexes are written after the table exists, and the text may be empty. For c4
    // the partial index adds c4_c4_id_ndx beside the counter's own id; it cannot replace UNIQUE,
    // as it covers only rows with v > 0.
    const std::string indexes = WriteIndexScript(s.source, s.names, design);
    if (!indexes.empty()) db.myExec(indexes);
    // The statistics view has a row for each column of each index. Filtering on id leaves one row
    // for each index that contains it, so a composite primary key is listed once.
    const std::string idIndexes =
        "SELECT GROUP_CONCAT(index_name ORDER BY index_name) FROM information_schema.statistics WHERE table_schema = "
        "DATABASE() AND table_name = '" + table + "' AND column_name = 'id'";
    EXPECT_EQ(db.myScalar(idIndexes), c.idIndexes) << indexes;

    // Added to a table that is there, the counter comes with a key in its own statement.
    db.myExec("DROP TABLE " + myQuoteIdent(table) + "; CREATE TABLE " + myQuoteIdent(table) + " (note int)");
    db.myExec(s.add);
  }
}

// Another table exists, so the failure is about the name and not about an empty database.
TEST(TableScript, UnknownTableFails) {
  QB_REQUIRE_SERVERS();
  ScratchDatabases db;
  db.pgExec("CREATE TABLE other (a integer)");
  EXPECT_THROW(scriptsOf(db.pg(), "missing"), DbError);
}

}  // namespace
}  // namespace qb
