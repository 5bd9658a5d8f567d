#include <gtest/gtest.h>

#include "db/pg_pipeline.h"
#include "support/servers.h"

namespace qb::test {
namespace {

class PgPipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QB_REQUIRE_SERVERS();
    db_ = std::make_unique<ScratchDatabases>();
    db_->pgExec("CREATE TABLE t (id int PRIMARY KEY, n int)");
    pg_.open(buildSourceString(db_->pgBoxes()));
  }
  std::unique_ptr<ScratchDatabases> db_;
  PgConnection pg_;
};

const std::string kInsert = "INSERT INTO t VALUES ($1, $2)";
const std::string kUpdate = "UPDATE t SET n = $2 WHERE id = $1";

// Results come back in the order sent, each its own (an UPDATE's count of rows among them), also past
// the point where the server is first asked for them; the session serves ordinary commands after.
TEST_F(PgPipelineTest, ResultsInOrderThenOrdinaryCommands) {
  {
    PgPipeline p(pg_);
    for (int i = 1; i <= 3; ++i) p.send(kInsert, {std::to_string(i), std::nullopt});
    EXPECT_EQ(p.pending(), 3u);
    EXPECT_STREQ(PQcmdTuples(p.next().get()), "1");
    p.send(kUpdate, {"2", "20"});
    p.send(kUpdate, {"9", "90"});
    EXPECT_STREQ(PQcmdTuples(p.next().get()), "1");
    EXPECT_STREQ(PQcmdTuples(p.next().get()), "1");
    EXPECT_STREQ(PQcmdTuples(p.next().get()), "1");
    EXPECT_STREQ(PQcmdTuples(p.next().get()), "0");
    EXPECT_EQ(p.pending(), 0u);
    p.end();
  }
  EXPECT_EQ(pg_.exec("SELECT string_agg(id || ':' || coalesce(n::text, '-'), ',' ORDER BY id) FROM t").value(0, 0),
            "1:-,2:20,3:-");
}

// A failed statement fails with the server's message, the statements after it are skipped (one
// prepared in the same batch too: the next use prepares it again), and the session is left
// serving, whether end() or the destructor finishes the batch.
TEST_F(PgPipelineTest, AFailureSkipsTheRestAndLeavesTheSessionServing) {
  for (const bool ended : {false, true}) {
    SCOPED_TRACE(ended ? "end()" : "destructor");
    pg_.exec("TRUNCATE t");
    pg_.exec("BEGIN");
    {
      PgPipeline p(pg_);
      p.send(kInsert, {"1", "1"});
      p.send(kInsert, {"1", "2"});
      p.send("DELETE FROM t WHERE id = $1 AND n IS NOT DISTINCT FROM $2", {"1", "1"});
      EXPECT_NO_THROW(p.next());
      try {
        p.next();
        ADD_FAILURE() << "the duplicate key went through";
      } catch (const DbError& e) {
        EXPECT_EQ(e.sqlstate(), "23505") << e.description();
      }
      try {
        ended ? p.end() : (void)p.next();
        ADD_FAILURE() << "the statement after the failure ran";
      } catch (const DbError& e) {
        EXPECT_EQ(e.sqlstate(), "25P02") << e.description();
      }
    }
    pg_.exec("ROLLBACK");
    EXPECT_EQ(pg_.execPrepared("DELETE FROM t WHERE id = $1 AND n IS NOT DISTINCT FROM $2", {"1", "1"}).rows(), 0);
    EXPECT_EQ(pg_.exec("SELECT count(*) FROM t").value(0, 0), "0");
  }
}

}  // namespace
}  // namespace qb::test
