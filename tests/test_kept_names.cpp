/*
 * Checks how a source table's names turn into destination names under the two spellings, how
 * clashes between names are settled, and how column types are compared. The helpers build each
 * SourceTable by hand, and no connection is opened. destinationNames works on one table and
 * returns its names with a list of renames. Clashes between tables need the other tables too:
 * caseClashNames hands its result in through Conventions, while distinguishForeignKeys works
 * afterwards on the finished statements of several tables.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "convert/foreign_key_script.h"
#include "convert/names.h"
#include "engine/verify_definitions.h"

namespace qb {
namespace {

SourceColumn columnNamed(const std::string& name) {
  SourceColumn c;
  c.field.name = name;
  return c;
}

// The column is given by its position in the table's columns, counted from zero, so those must
// include that position. With columns "id" and "c", position 1 ends up as FOREIGN KEY (`c`).
ForeignKey keyNamed(const std::string& name, size_t column, const std::string& referencedTable) {
  ForeignKey fk;
  fk.name = name;
  fk.columns = {{"", column}};
  fk.referencedSchema = "public";
  fk.referencedTable = referencedTable;
  fk.referencedColumns = {"id"};
  return fk;
}

Conventions spelled(Spelling spelling) {
  Conventions c;
  c.spelling = spelling;
  return c;
}

// The source's names where MySQL holds them; a change only where a rule forces one, each listed.
TEST(KeptNames, TheSourceSpellingChangesOnlyWhatMySqlCannotHold) {
  SourceTable t;
  t.schema = "public";
  t.name = "Order Details";
  // Six characters over MySQL's limit of 64, so this name has to be cut.
  const std::string longName(70, 'L');
  // The expectations below go by position. "order id" must come after "Order ID", since the later
  // of two clashing names is the one that changes.
  t.columns = {columnNamed("Order ID"), columnNamed("order id"), columnNamed("Ünïcode"), columnNamed("note "),
               columnNamed(longName), columnNamed("2010 Sales")};
  // "Self" and "SELF" both refer to their own table and differ only in case, so they clash with
  // each other and not with the first key.
  t.foreignKeys = {keyNamed("comments_post_id_fkey", 0, "Customer"), keyNamed("Self", 1, "Order Details"),
                   keyNamed("SELF", 2, "Order Details")};

  const DestinationNames kept = destinationNames(t, spelled(Spelling::Source));
  const struct {
    const char* label;
    std::string got, expected;
  } cases[] = {
      {"a table keeps blanks and case", kept.table, "Order Details"},
      {"a column keeps blanks and case", kept.columns[0], "Order ID"},
      {"a column equal to another but for case takes a suffix", kept.columns[1], "order id_2"},
      {"unicode stays", kept.columns[2], "Ünïcode"},
      {"a trailing blank becomes _", kept.columns[3], "note_"},
      {"a long name is cut and hashed", kept.columns[4], fitIdentifier(longName)},
      {"a leading digit stays", kept.columns[5], "2010 Sales"},
      {"a foreign key keeps its own name", kept.foreignKeys.at("comments_post_id_fkey"), "comments_post_id_fkey"},
      {"a key equal to another of the table but for case takes a suffix", kept.foreignKeys.at("SELF"), "SELF_2"},
      {"a referenced table keeps its name", kept.referencedTables.at("Customer"), "Customer"},
      {"a key to its own table names it so", kept.referencedTables.at("Order Details"), "Order Details"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << c.label;
  std::vector<std::string> renamed;
  for (const RenamedObject& r : kept.renamed) renamed.push_back(r.kind + " " + r.sourceName + " -> " + r.name + ": " + r.reason);
  // The whole list is compared, so a rename reported for a name that stays, such as "2010 Sales",
  // fails too. Columns come first, in table order, then foreign keys. The two blanks after "note"
  // are right: one belongs to the source name, the other to the arrow.
  EXPECT_EQ(renamed, (std::vector<std::string>{
                         "column order id -> order id_2: MySQL compares column names without case",
                         "column note  -> note_: MySQL takes no name ending in a blank",
                         "column " + longName + " -> " + fitIdentifier(longName) + ": the name passes 64 characters",
                         "foreign key SELF -> SELF_2: MySQL compares foreign key names without case",
                     }));

  // The window's rule, unchanged, and nothing listed for it here: the check says what it changes.
  const DestinationNames normalized = destinationNames(t, spelled(Spelling::Normalized));
  EXPECT_EQ(normalized.table, "order_details");
  EXPECT_EQ(normalized.columns[0], "order_id");
  // Lower case, the blank turned into _, and two underscores before the leading digit. The source
  // spelling above leaves the same name alone.
  EXPECT_EQ(normalized.columns[5], "__2010_sales");
  // Here the key's name gets the normalized table name in front, which the source spelling does
  // not add.
  EXPECT_EQ(normalized.foreignKeys.at("comments_post_id_fkey"), "order_details_comments_post_id_fkey");
  EXPECT_EQ(normalized.referencedTables.at("Customer"), "customer");
  EXPECT_TRUE(normalized.renamed.empty());
}

// Under lower_case_table_names other than 0 the server takes "Customer" and "customer" as one table:
// the later one in the run's order is renamed, and a key to it follows.
TEST(KeptNames, ACaseClashOfTablesRenamesTheLaterAndTheKeysToIt) {
  const auto renamed = caseClashNames({"Customer", "orders", "customer", "CUSTOMER", "Orders"});
  // Only changed names are in the map, so "Customer" and "orders" are absent. Each keeps its own
  // case before the suffix. "CUSTOMER_2" would again equal "customer_2" but for case, so the third
  // one goes on to _3.
  EXPECT_EQ(renamed, (std::map<std::string, std::string>{
                         {"customer", "customer_2"}, {"CUSTOMER", "CUSTOMER_3"}, {"Orders", "Orders_2"}}));

  Conventions conventions = spelled(Spelling::Source);
  // destinationNames sees a single table and cannot find this clash itself; the renames worked out
  // over the whole run have to be handed in.
  conventions.tableNames = renamed;
  SourceTable t;
  t.schema = "public";
  t.name = "customer";
  t.columns = {columnNamed("id"), columnNamed("parent")};
  t.foreignKeys = {keyNamed("to_orders", 1, "Orders"), keyNamed("to_self", 1, "customer")};
  const DestinationNames names = destinationNames(t, conventions);
  EXPECT_EQ(names.table, "customer_2");
  EXPECT_EQ(names.referencedTables.at("Orders"), "Orders_2");
  // Lookups go by the source name. Were the key left at "customer", a server that ignores case
  // would tie it to the table made from "Customer".
  EXPECT_EQ(names.referencedTables.at("customer"), "customer_2");
  ASSERT_FALSE(names.renamed.empty());
  EXPECT_EQ(names.renamed[0].kind, "table");
  EXPECT_NE(names.renamed[0].reason.find("lower_case_table_names"), std::string::npos) << names.renamed[0].reason;
  // The window's rule knows no such renames.
  conventions.spelling = Spelling::Normalized;
  EXPECT_EQ(destinationNames(t, conventions).table, "customer");
}

// MySQL names foreign keys within the database: a name another table's key (or a key of a table the
// run leaves alone) has takes a suffix, and its statement with it; others stay.
TEST(KeptNames, ForeignKeyNamesClashOnlyAcrossTheDatabase) {
  // Each table's statements are made without knowledge of the others, so equal key names are still
  // there when the lists are brought together.
  const auto keysOf = [](const std::string& table, const std::string& key) {
    SourceTable t;
    t.schema = "public";
    t.name = table;
    t.columns = {columnNamed("id"), columnNamed("c")};
    t.foreignKeys = {keyNamed(key, 1, "parent")};
    return foreignKeyStatements(t, destinationNames(t, spelled(Spelling::Source)));
  };
  std::vector<ForeignKeyStatement> notes = keysOf("notes", "shared_fk"), tags = keysOf("tags", "Shared_FK"),
                                   posts = keysOf("posts", "taken_fk"), own = keysOf("own", "own_fk");
  // The statements are changed in place through the pointers. The order of the lists decides who
  // keeps a name: notes comes before tags. The second argument holds names already in use, so
  // posts loses "taken_fk" though no other list has it.
  const std::vector<RenamedObject> renamed = distinguishForeignKeys({&notes, &tags, &posts, &own}, {"taken_fk"});
  EXPECT_EQ(notes[0].name, "shared_fk");
  EXPECT_EQ(tags[0].name, "Shared_FK_2");
  // The name and the statement text are separate fields, and both must carry the new name.
  EXPECT_NE(tags[0].text.find("ADD CONSTRAINT `Shared_FK_2` FOREIGN KEY (`c`) REFERENCES `parent` (`id`)"),
            std::string::npos)
      << tags[0].text;
  EXPECT_EQ(posts[0].name, "taken_fk_2");
  EXPECT_EQ(own[0].name, "own_fk");
  ASSERT_EQ(renamed.size(), 2u);
  EXPECT_EQ(renamed[0].sourceName, "Shared_FK");
}

// One form for the type the script writes and the type information_schema gives back, so that a
// column is found different only where it is.
TEST(KeptNames, ComparableTypesMeetAcrossTheServersSpellings) {
  // The false rows guard against a form that is too loose. The width of an int is ignored, but
  // tinyint(1) and tinyint(4) stay apart; the keyword ENUM matches in either case, but its values
  // do not; a character set clause is dropped, but a length is not.
  const struct {
    const char* written;
    const char* there;
    bool same;
  } cases[] = {
      {"integer", "int(11)", true},
      {"integer", "int", true},
      {"bigint", "bigint(20)", true},
      {"integer unsigned", "int(10) unsigned", true},
      {"tinyint(1)", "tinyint(1)", true},
      {"tinyint(1)", "tinyint(4)", false},
      {"smallint", "int(11)", false},
      {"decimal(10,2)", "decimal(10,2)", true},
      {"decimal(10,2)", "decimal(12,2)", false},
      {"varchar(36) CHARACTER SET ascii COLLATE ascii_bin", "varchar(36)", true},
      {"varchar(100)", "varchar(200)", false},
      {"datetime(6)", "datetime(6)", true},
      {"datetime(6)", "datetime", false},
      {"ENUM('a','B c','it''s')", "enum('a','B c','it''s')", true},
      {"ENUM('a','b')", "enum('a','B')", false},
      {"longtext", "text", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(comparableType(c.written) == comparableType(c.there), c.same) << c.written << " / " << c.there;
}

}  // namespace
}  // namespace qb
