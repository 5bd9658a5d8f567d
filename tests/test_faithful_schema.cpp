#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "window/apply_script.h"
#include "window/run.h"
#include "db/dialect.h"
#include "support/scoped_env.h"
#include "support/fake_port.h"
#include "support/mysql8_rules.h"
#include "support/faithful_source.h"
#include "support/servers.h"

namespace qb {
namespace {

using test::FakeWindow;
using test::ScratchDatabases;

const std::string& kSource = test::faithfulSource();
const std::string& kDigitTable = test::kFaithfulDigitTable;

// Each table with the indexes ("U:" when unique) and foreign keys it must have on the destination.
struct TableKeys {
  const char* table;
  const char* indexes;
  const char* foreignKeys;
};

const TableKeys kTables[] = {
    {"authors", "U:authors_authors_name_key_ndx,U:PRIMARY", "NULL"},
    {"books",
     "books_books_author_id_fkey,U:books_books_title_author_ndx,books_books_title_idx_ndx,"
     "books_iiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiii_edcf62b3,U:PRIMARY",
     "books_books_author_id_fkey>authors:NO ACTION/NO ACTION"},
    {"tags", "U:PRIMARY", "NULL"},
    {"book_tags", "book_tags_book_tags_tag_fkey,U:PRIMARY",
     "book_tags_book_tags_isbn_fkey>books:CASCADE/NO ACTION,book_tags_book_tags_tag_fkey>tags:NO ACTION/NO ACTION"},
    {"blobs", "U:PRIMARY", "NULL"},
    {"pairs", "U:PRIMARY", "NULL"},
    {"pair_refs", "pair_refs_pair_refs_a_b_fkey", "pair_refs_pair_refs_a_b_fkey>pairs:NO ACTION/NO ACTION"},
};

// Each table's rows as one text, ordered by their bytes, on both sides.
struct Dump {
  const char* table;
  const char* pg;
  const char* my;
};

const Dump kDumps[] = {
    {"authors",
     "SELECT string_agg(concat_ws('|', id, name, bio, born), ';' ORDER BY id) FROM authors",
     "SELECT GROUP_CONCAT(CONCAT_WS('|', id, name, bio, born) ORDER BY id SEPARATOR ';') FROM authors"},
    {"books",
     "SELECT string_agg(concat_ws('|', isbn, author_id, title, encode(cover, 'hex')), ';' ORDER BY isbn) FROM books",
     "SELECT GROUP_CONCAT(CONCAT_WS('|', isbn, author_id, title, LOWER(HEX(cover))) ORDER BY isbn SEPARATOR ';') "
     "FROM books"},
    {"tags", "SELECT string_agg('[' || tag || ']', ';' ORDER BY tag COLLATE \"C\") FROM tags",
     "SELECT GROUP_CONCAT(CONCAT('[', tag, ']') ORDER BY tag SEPARATOR ';') FROM tags"},
    {"book_tags",
     "SELECT string_agg(isbn || '[' || tag || ']', ';' ORDER BY isbn, tag COLLATE \"C\") FROM book_tags",
     "SELECT GROUP_CONCAT(CONCAT(isbn, '[', tag, ']') ORDER BY isbn, tag SEPARATOR ';') FROM book_tags"},
    {"blobs", "SELECT string_agg(encode(b, 'hex') || '|' || note, ';' ORDER BY b) FROM blobs",
     "SELECT GROUP_CONCAT(CONCAT(LOWER(HEX(b)), '|', note) ORDER BY b SEPARATOR ';') FROM blobs"},
    {"pair_refs", "SELECT string_agg(concat_ws('|', a, b), ';' ORDER BY a NULLS FIRST) FROM pair_refs",
     "SELECT GROUP_CONCAT(CONCAT_WS('|', a, b) ORDER BY a SEPARATOR ';') FROM pair_refs"},
};

// Keys the destination must hold: per table, its indexes and foreign keys by name.
std::string indexesOf(ScratchDatabases& db, const std::string& table) {
  return db.myScalar("SELECT GROUP_CONCAT(DISTINCT CONCAT(IF(non_unique = 0, 'U:', ''), index_name) ORDER BY index_name "
                     "SEPARATOR ',') FROM information_schema.statistics WHERE table_schema = DATABASE() AND "
                     "table_name = '" + table + "'");
}

std::string foreignKeysOf(ScratchDatabases& db, const std::string& table) {
  return db.myScalar("SELECT GROUP_CONCAT(CONCAT(constraint_name, '>', referenced_table_name, ':', delete_rule, '/', "
                     "update_rule) ORDER BY constraint_name SEPARATOR ',') FROM information_schema.referential_constraints "
                     "WHERE constraint_schema = DATABASE() AND table_name = '" + table + "'");
}

struct DialectCase {
  const char* name;
  Dialect dialect;
};

TEST(FaithfulSchema, EveryKeyIsCreatedAndTheCopyIsEqualUnderBothDialects) {
  QB_REQUIRE_SERVERS();
  const DialectCase cases[] = {{"mariadb", Dialect::MariaDb}, {"mysql8", Dialect::MySql8}};
  for (const DialectCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDatabases db;
    db.pgExec(kSource);
    // Many servers' default; the tables must not depend on it.
    db.myExec("ALTER DATABASE " + myQuoteIdent(db.name()) + " CHARACTER SET latin1 COLLATE latin1_swedish_ci");
    db.myExec("SET SESSION group_concat_max_len = 1000000");
    test::ScopedEnv env("QB_TARGET_DIALECT", c.name);
    test::WindowConnections cnn(db);
    ASSERT_EQ(cnn.target.dialect(), c.dialect);
    // MariaDB 10.11 has no utf8mb4_0900_bin; its own binary no-pad collation compares the same way.
    EXPECT_EQ(cnn.target.tableCollation(), "utf8mb4_nopad_bin");

    FakeWindow w;
    for (const TableKeys& t : kTables) w.addListedRow(t.table, 0);
    w.addListedRow(kDigitTable, 0);
    ProcessTables(cnn.source, cnn.target, w);
    test::MySql8Rules rules;
    for (const std::string* area : {&w.txtData, &w.txtIndexes, &w.txtConstraints}) rules.check(*area);
    if (c.dialect == Dialect::MySql8) {
      EXPECT_EQ(rules.violations(), std::vector<std::string>{});
    } else {
      // What MariaDB takes and MySQL 8 would not: the checker sees it, the mysql8 scripts avoid it.
      EXPECT_EQ(rules.violations(), (std::vector<std::string>{
                                        "literal default on TEXT/BLOB column bio: 'none'",
                                        "expression default outside parentheses on born: CURRENT_DATE"}));
    }
    for (const auto& box : w.boxes) ADD_FAILURE() << box.title << ": " << box.text;

    ApplyScript(cnn.target, w.txtIndexes, w, w);
    ApplyScript(cnn.target, w.txtConstraints, w, w);
    ASSERT_EQ(w.boxes.size(), 2u);
    EXPECT_EQ(w.boxes[0].text, "OK!");
    EXPECT_EQ(w.boxes[1].text, "OK!") << w.txtConstraints;

    for (const Dump& d : kDumps) EXPECT_EQ(db.myScalar(d.my), db.pgScalar(d.pg)) << d.table;
    for (const TableKeys& t : kTables) {
      SCOPED_TRACE(t.table);
      EXPECT_EQ(db.myScalar(std::string("SELECT CONCAT(engine, ' ', table_collation) FROM information_schema.tables "
                                        "WHERE table_schema = DATABASE() AND table_name = '") + t.table + "'"),
                "InnoDB utf8mb4_nopad_bin");
      EXPECT_EQ(indexesOf(db, t.table), t.indexes);
      EXPECT_EQ(foreignKeysOf(db, t.table), t.foreignKeys);
    }
    EXPECT_EQ(db.myScalar("SELECT CONCAT(COUNT(*), ' ', MAX(CHAR_LENGTH(table_name))) FROM information_schema.tables "
                          "WHERE table_schema = DATABASE()"),
              "8 64");
    EXPECT_EQ(db.myScalar("SELECT column_type FROM information_schema.columns WHERE table_schema = DATABASE() "
                          "AND table_name = 'books' AND column_name = 'author_id'"),
              "bigint(20)");

    // New rows continue after the source sequence, not after the largest copied id.
    db.myExec("INSERT INTO authors (name) VALUES ('Dee')");
    EXPECT_EQ(db.myScalar("SELECT MAX(id) FROM authors"), "6");

    // The destination refuses what the source refused.
    const char* const duplicates[] = {
        "INSERT INTO tags VALUES ('ABC')",
        "INSERT INTO books VALUES ('978-9', 1, 'Emoji \xF0\x9F\x98\x80 Tales', NULL)",
        "INSERT INTO authors (name) VALUES ('ann ')",
    };
    for (const char* sql : duplicates) {
      try {
        db.myExec(sql);
        ADD_FAILURE() << "taken: " << sql;
      } catch (const DbError& e) {
        EXPECT_EQ(e.number(), 1062) << sql;
      }
    }
  }
}

// A key value longer than the bounded key column fails its table whole, with a box naming the column.
TEST(FaithfulSchema, AKeyValueTooLongForItsBoundedColumnFailsTheTable) {
  QB_REQUIRE_SERVERS();
  ScratchDatabases db;
  db.pgExec("CREATE TABLE codes (code text PRIMARY KEY); INSERT INTO codes VALUES ('short'), (repeat('x', 769))");
  test::WindowConnections cnn(db);
  FakeWindow w;
  w.addListedRow("codes", 2);

  ProcessTables(cnn.source, cnn.target, w);

  ASSERT_EQ(w.boxes.size(), 1u);
  EXPECT_NE(w.boxes[0].text.find("'code'"), std::string::npos) << w.boxes[0].text;
  EXPECT_EQ(w.rows[0].status, w.boxes[0].title);
  EXPECT_EQ(db.myScalar("SELECT COUNT(*) FROM codes"), "0");
}

// Current-time defaults keep working on the destination under both dialects: a row that leaves the
// NOT NULL columns out takes the current time, a timestamp with time zone the current UTC time
// whatever the session's zone, a date today's date.
TEST(FaithfulSchema, CurrentTimeDefaultsFillARowThatLeavesThemOut) {
  QB_REQUIRE_SERVERS();
  const DialectCase cases[] = {{"mariadb", Dialect::MariaDb}, {"mysql8", Dialect::MySql8}};
  for (const DialectCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDatabases db;
    db.pgExec(R"(CREATE TABLE stamps (id int PRIMARY KEY,
                   made timestamp(3) NOT NULL DEFAULT now(),
                   seen timestamp NOT NULL DEFAULT clock_timestamp(),
                   at_utc timestamptz NOT NULL DEFAULT now(),
                   logged timestamptz(0) NOT NULL DEFAULT transaction_timestamp(),
                   day date NOT NULL DEFAULT CURRENT_DATE,
                   day_now date NOT NULL DEFAULT now());)");
    test::ScopedEnv env("QB_TARGET_DIALECT", c.name);
    test::WindowConnections cnn(db);
    FakeWindow w;
    w.addListedRow("stamps", 0);
    ProcessTables(cnn.source, cnn.target, w);
    for (const auto& box : w.boxes) ADD_FAILURE() << box.title << ": " << box.text;
    if (c.dialect == Dialect::MySql8) {
      test::MySql8Rules rules;
      rules.check(w.txtData);
      EXPECT_EQ(rules.violations(), std::vector<std::string>{}) << w.txtData;
    }

    // A zone far from the server's, so that local and UTC times differ.
    db.myExec("SET time_zone = '+05:00'; INSERT INTO stamps (id) VALUES (1)");
    EXPECT_EQ(db.myScalar("SELECT CONCAT_WS(' ', ABS(TIMESTAMPDIFF(SECOND, made, NOW())) < 60, "
                          "ABS(TIMESTAMPDIFF(SECOND, seen, NOW())) < 60, "
                          "ABS(TIMESTAMPDIFF(SECOND, at_utc, UTC_TIMESTAMP())) < 60, "
                          "ABS(TIMESTAMPDIFF(SECOND, logged, UTC_TIMESTAMP())) < 60, "
                          "day = CURDATE(), day_now = CURDATE(), MICROSECOND(logged) = 0) FROM stamps"),
              "1 1 1 1 1 1 1");
  }
}

// A partitioned table whose indexes and foreign key are declared on its partitions (columns in
// another order in one of them) gets those every partition has; a unique one that leaves out the
// partitioning column holds each partition only and becomes plain; one partition's own index stays
// there. The key's column takes the referenced key's bigint.
TEST(FaithfulSchema, APartitionedTableTakesTheKeysEveryPartitionHas) {
  QB_REQUIRE_SERVERS();
  ScratchDatabases db;
  db.pgExec(R"(
    CREATE TABLE customer (id bigint PRIMARY KEY); INSERT INTO customer VALUES (1), (2);
    CREATE TABLE payment (id int NOT NULL, customer_id int NOT NULL, paid date NOT NULL, amount numeric(8,2))
      PARTITION BY RANGE (paid);
    CREATE TABLE payment_2024 PARTITION OF payment FOR VALUES FROM ('2024-01-01') TO ('2025-01-01');
    CREATE TABLE payment_2025 (amount numeric(8,2), paid date NOT NULL, customer_id int NOT NULL, id int NOT NULL);
    ALTER TABLE payment ATTACH PARTITION payment_2025 FOR VALUES FROM ('2025-01-01') TO ('2026-01-01');
    CREATE INDEX payment_paid ON payment (paid);
    CREATE INDEX p24_customer ON payment_2024 (customer_id);
    CREATE INDEX p25_customer ON payment_2025 (customer_id);
    CREATE UNIQUE INDEX p24_id_paid ON payment_2024 (id, paid);
    CREATE UNIQUE INDEX p25_id_paid ON payment_2025 (id, paid);
    CREATE UNIQUE INDEX p24_id ON payment_2024 (id);
    CREATE UNIQUE INDEX p25_id ON payment_2025 (id);
    CREATE INDEX p24_only ON payment_2024 (amount);
    ALTER TABLE payment_2024 ADD CONSTRAINT p24_customer_fk FOREIGN KEY (customer_id) REFERENCES customer;
    ALTER TABLE payment_2025 ADD CONSTRAINT p25_customer_fk FOREIGN KEY (customer_id) REFERENCES customer;
    INSERT INTO payment VALUES (1, 1, '2024-05-01', 10), (1, 2, '2025-02-01', 20);)");
  test::WindowConnections cnn(db);
  FakeWindow w;
  w.addListedRow("customer", 2);
  w.addListedRow("payment", 2);
  ProcessTables(cnn.source, cnn.target, w);
  for (const auto& box : w.boxes) ADD_FAILURE() << box.title << ": " << box.text;
  ApplyScript(cnn.target, w.txtIndexes, w, w);
  ApplyScript(cnn.target, w.txtConstraints, w, w);
  ASSERT_EQ(w.boxes.size(), 2u);
  EXPECT_EQ(w.boxes[0].text, "OK!") << w.txtIndexes;
  EXPECT_EQ(w.boxes[1].text, "OK!") << w.txtConstraints;

  EXPECT_EQ(indexesOf(db, "payment"),
            "payment_p24_customer_ndx,payment_p24_id_ndx,U:payment_p24_id_paid_ndx,payment_payment_paid_ndx");
  EXPECT_EQ(foreignKeysOf(db, "payment"), "payment_p24_customer_fk>customer:NO ACTION/NO ACTION");
  EXPECT_EQ(db.myScalar("SELECT column_type FROM information_schema.columns WHERE table_schema = DATABASE() "
                        "AND table_name = 'payment' AND column_name = 'customer_id'"),
            "bigint(20)");
  EXPECT_EQ(db.myScalar("SELECT GROUP_CONCAT(id, ':', customer_id ORDER BY customer_id) FROM payment"), "1:1,1:2");
}

}  // namespace
}  // namespace qb
