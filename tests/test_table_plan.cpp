#include <gtest/gtest.h>

#include "engine/planning.h"
#include "engine/table_conversion.h"
#include "engine/verify_table.h"
#include "support/servers.h"

namespace qb {
namespace {

// Creates (or only fills) a table, keeping nothing back.
class Converting final : public TableConversion {
 public:
  explicit Converting(bool creates = true) : creates_(creates) {}
  bool createSchema() const override { return creates_; }
  bool addColumns() const override { return false; }
  bool erase() const override { return false; }
  bool copyRows() const override { return true; }
  bool sendIndexes() const override { return true; }
  bool sendToTarget() const override { return true; }
  Conventions conventions() const override { return {}; }
  void statement(StatementRole, const std::string&) override {}
  void failed(const DbError& e) override { ADD_FAILURE() << e.description(); }
  void setProgress(int) override {}
  void yield() override {}
  bool stopRequested() const override { return false; }

 private:
  bool creates_;
};

std::vector<std::string> typeTexts(const TablePlan& plan) {
  std::vector<std::string> out;
  for (const MyType& t : plan.design.columnTypes) out.push_back(t.text());
  return out;
}

// The verification reads the plan the conversion used: an integer referencing a serial key is a
// bigint on both, as the destination created it.
TEST(TablePlan, ConversionAndVerificationShareThePlan) {
  QB_REQUIRE_SERVERS();
  test::ScratchDatabases db;
  db.pgExec(
      "CREATE TABLE parent (id serial PRIMARY KEY);"
      "CREATE TABLE child (id integer PRIMARY KEY, parent_id integer REFERENCES parent);"
      "INSERT INTO parent SELECT FROM generate_series(1, 3);"
      "INSERT INTO child VALUES (1, 1), (2, 3), (3, NULL)");
  test::WindowConnections cnn(db);
  Converting conversion;
  ASSERT_TRUE(ConvertTable(cnn.source, cnn.target, conversion, TableRef::listed("parent"), 3).ok);
  const TableOutcome child = ConvertTable(cnn.source, cnn.target, conversion, TableRef::listed("child"), 3);
  ASSERT_TRUE(child.ok && child.plan);

  const TablePlan verifying = readTablePlan(cnn.source, TableRef::listed("child"), destinationOf(cnn.target));
  EXPECT_EQ(typeTexts(*child.plan), (std::vector<std::string>{"integer", "bigint"}));
  EXPECT_EQ(typeTexts(verifying), typeTexts(*child.plan));
  EXPECT_EQ(verifying.names.columns, child.plan->names.columns);
  EXPECT_EQ(db.myScalar("SELECT DATA_TYPE FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() "
                        "AND TABLE_NAME = 'child' AND COLUMN_NAME = 'parent_id'"),
            "bigint");
  EXPECT_TRUE(VerifyTable(cnn.source, cnn.target, *child.plan).equal);
  EXPECT_TRUE(VerifyTable(cnn.source, cnn.target, TableRef::listed("child")).equal);
}

// A table the run created carries the counter in CREATE TABLE; one that was there already gets it
// after its rows, so in both ids the source gave out to rows deleted since are never given again.
TEST(TablePlan, CounterContinuesFromTheSequenceInATableThatWasThere) {
  QB_REQUIRE_SERVERS();
  test::ScratchDatabases db;
  db.pgExec(
      "CREATE TABLE t (id serial PRIMARY KEY, v text);"
      "INSERT INTO t (v) SELECT 'x' FROM generate_series(1, 10);"
      "DELETE FROM t WHERE id > 7");
  db.myExec("CREATE TABLE t (id bigint auto_increment UNIQUE NOT NULL, v longtext, PRIMARY KEY (id))");
  test::WindowConnections cnn(db);
  const TablePlan plan = readTablePlan(cnn.source, TableRef::listed("t"), destinationOf(cnn.target));
  EXPECT_EQ(plan.source.columns.at(0).nextValue, std::optional<int64_t>(11));
  Converting filling(false);
  ASSERT_TRUE(ConvertTable(cnn.source, cnn.target, filling, TableRef::listed("t"), 7).ok);
  db.myExec("INSERT INTO t (v) VALUES ('new')");
  EXPECT_EQ(db.myScalar("SELECT MAX(id) FROM t"), "11");
}

}  // namespace
}  // namespace qb
