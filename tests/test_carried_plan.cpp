#include <gtest/gtest.h>

#include "convert/carried.h"
#include "db/pg_types.h"

namespace qb {
namespace {

SourceColumn column(const std::string& name, uint32_t oid, char category, int typmod = -1) {
  SourceColumn c;
  c.field.name = name;
  c.field.attributes = adFldIsNullable;
  c.type = {oid, typmod, 'b', category, false, {}, {}};
  return c;
}

// id integer, parent_id integer (a foreign key ON DELETE CASCADE), note text, code varchar(10).
SourceTable table() {
  SourceTable t;
  t.schema = "public";
  t.name = "nodes";
  t.columns = {column("id", pgtype::kInt4, 'N'), column("parent_id", pgtype::kInt4, 'N'),
               column("note", pgtype::kText, 'S'), column("code", pgtype::kVarchar, 'S', 14)};
  ForeignKey fk;
  fk.name = "nodes_parent_fkey";
  fk.columns = {{"parent_id", 1}};
  fk.referencedSchema = "public";
  fk.referencedTable = "nodes";
  fk.referencedColumns = {"id"};
  fk.onDelete = ForeignKeyAction::Cascade;
  t.foreignKeys = {fk};
  return t;
}

CarriedDefinitions carried(const SourceTable& t, Dialect dialect) {
  const Destination d = Destination::of(dialect);
  return carryDefinitions(t, destinationNames(t), designTable(t, d), d);
}

// What the destination's rules leave behind though the expression translates.
// What stayed behind, counted by kind in the order first met.
TEST(CarriedPlan, WhatStaysBehindIsCountedByKind) {
  auto of = [](std::vector<const char*> kinds) {
    std::vector<LeftBehind> items;
    for (const char* kind : kinds) items.push_back({kind, "public", "", "x", "", ""});
    return leftBehindCount(items);
  };
  const std::pair<std::vector<const char*>, std::string> cases[] = {
      {{}, ""},
      {{"view"}, "1 object: 1 view"},
      {{"view", "index", "view", "materialized view"}, "4 objects: 2 views, 1 index, 1 materialized view"},
      {{"index", "index", "generated column"}, "3 objects: 2 indexes, 1 generated column"},
  };
  for (const auto& [kinds, text] : cases) EXPECT_EQ(of(kinds), text);
}

TEST(CarriedPlan, WhatTheDestinationRefusesStaysBehindWithItsReason) {
  struct Case {
    const char* name;
    Dialect dialect;
    SourceCheck check;
    const char* because;  // "" when it is carried
  };
  const Case cases[] = {
      {"a check on a column a key's action changes, MySQL 8", Dialect::MySql8,
       {"c", "CHECK ((parent_id > 0))", true}, "foreign key's action"},
      {"the same on MariaDB", Dialect::MariaDb, {"c", "CHECK ((parent_id > 0))", true}, ""},
      {"a check PostgreSQL has not validated", Dialect::MariaDb, {"c", "CHECK ((id > 0)) NOT VALID", false}, "NOT VALID"},
      {"a check that is no truth value", Dialect::MariaDb, {"c", "CHECK ((id + 1))", true}, "no truth value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SourceTable t = table();
    t.checks = {c.check};
    const CarriedDefinitions out = carried(t, c.dialect);
    if (!*c.because) {
      ASSERT_EQ(out.checks.size(), 1u);
      EXPECT_EQ(out.checks[0].name, "nodes_c");
      continue;
    }
    ASSERT_EQ(out.leftBehind.size(), 1u);
    EXPECT_NE(out.leftBehind[0].reason.find(c.because), std::string::npos) << out.leftBehind[0].reason;
    EXPECT_EQ(out.leftBehind[0].definition, c.check.definition);
  }
}

// A stored generated column over a column a key's action changes is a plain one on MySQL 8 only.
TEST(CarriedPlan, AGeneratedColumnOverAColumnAKeyChangesStaysPlainOnMySql8) {
  SourceTable t = table();
  t.columns.push_back(column("twice", pgtype::kInt4, 'N'));
  t.columns.back().generated = "(parent_id * 2)";
  EXPECT_EQ(carried(t, Dialect::MariaDb).generated.back(), "(`parent_id` * 2)");
  const CarriedDefinitions out = carried(t, Dialect::MySql8);
  EXPECT_FALSE(out.generated.back());
  ASSERT_EQ(out.leftBehind.size(), 1u);
  EXPECT_EQ(out.leftBehind[0].kind, "generated column");
  EXPECT_NE(out.leftBehind[0].reason.find("foreign key's action"), std::string::npos) << out.leftBehind[0].reason;
}

// MySQL 8 indexes an expression as a key part in double parentheses, a text result cast to the
// characters it indexes; MariaDB a virtual column. A unique index cannot index a text expression
// by its first characters, nor is any method but btree carried.
TEST(CarriedPlan, ExpressionIndexesByDialect) {
  struct Case {
    const char* name;
    Dialect dialect;
    ExpressionIndex index;
    const char* statement;  // "" when it stays behind
  };
  using P = ExpressionIndex::Part;
  const Case cases[] = {
      {"MySQL 8, bounded text", Dialect::MySql8, {"ix", false, "btree", "def", "", {P{std::nullopt, "lower((code)::text)"}, P{0, ""}}},
       "CREATE INDEX `nodes_ix_ndx` ON `nodes` ((LOWER(`code`)), `id`);"},
      {"MySQL 8, unbounded text", Dialect::MySql8, {"ix", false, "btree", "def", "", {P{std::nullopt, "lower(note)"}}},
       "CREATE INDEX `nodes_ix_ndx` ON `nodes` ((CAST(LOWER(`note`) AS CHAR(255))));"},
      {"MariaDB, unbounded text", Dialect::MariaDb, {"ix", false, "btree", "def", "", {P{std::nullopt, "lower(note)"}}},
       "ALTER TABLE `nodes` ADD COLUMN `ix_1` longtext AS (LOWER(`note`)) VIRTUAL, ADD INDEX `nodes_ix_ndx` (`ix_1`(255));"},
      {"MariaDB, unique number", Dialect::MariaDb, {"ux", true, "btree", "def", "", {P{std::nullopt, "(id + parent_id)"}}},
       "ALTER TABLE `nodes` ADD COLUMN `ux_1` bigint AS ((`id` + `parent_id`)) VIRTUAL, ADD UNIQUE INDEX `nodes_ux_ndx` (`ux_1`);"},
      {"unique over unbounded text", Dialect::MySql8, {"ux", true, "btree", "def", "", {P{std::nullopt, "lower(note)"}}}, ""},
      {"a hash index", Dialect::MySql8, {"hx", false, "hash", "def", "", {P{std::nullopt, "lower(note)"}}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SourceTable t = table();
    t.expressionIndexes = {c.index};
    const CarriedDefinitions out = carried(t, c.dialect);
    if (*c.statement) {
      ASSERT_EQ(out.expressionIndexes.size(), 1u) << (out.leftBehind.empty() ? "" : out.leftBehind[0].reason);
      EXPECT_EQ(out.expressionIndexes[0], c.statement);
    } else {
      EXPECT_TRUE(out.expressionIndexes.empty());
      ASSERT_EQ(out.leftBehind.size(), 1u);
      EXPECT_EQ(out.leftBehind[0].kind, "index");
    }
  }
}

// Comments are cut to MySQL's limits in characters, never inside one, and characters MySQL would
// store as '?' are said.
TEST(CarriedPlan, CommentsFitMySqlsLimits) {
  SourceTable t = table();
  t.comment = std::string(2047, 'x') + "\xC3\xBC\xC3\xBC";  // 2,049 characters, the last two of two bytes
  t.columns[2].comment = "note \xF0\x9F\x98\x80";
  const CarriedDefinitions out = carried(t, Dialect::MariaDb);
  EXPECT_EQ(out.tableComment, std::string(2047, 'x') + "\xC3\xBC");
  EXPECT_EQ(out.columnComments[2], "note ?");
  ASSERT_EQ(out.changedComments.size(), 2u);
  EXPECT_EQ(out.changedComments[0].column, "");
  EXPECT_EQ(out.changedComments[1].column, "note");
}

}  // namespace
}  // namespace qb
