#include <gtest/gtest.h>

#include <string>

#include "support/accounts.h"
#include "support/cli_process.h"
#include "support/servers.h"

namespace qb::test {
namespace {

// An account that lacks a right the run needs is refused before anything is touched, with the
// right and the GRANT that gives it; the earlier copy stays whole.
class AccountRights : public ::testing::Test {
 protected:
  void SetUp() override {
    QB_REQUIRE_SERVERS();
    db_ = std::make_unique<ScratchDatabases>();
    db_->pgExec(
        "CREATE TABLE items (id int PRIMARY KEY, name text);"
        "INSERT INTO items SELECT g, 'item ' || g FROM generate_series(1, 30) g;"
        "CREATE TABLE orders (id int PRIMARY KEY, qty int);"
        "INSERT INTO orders SELECT g, g FROM generate_series(1, 20) g;");
    const CliOutcome first = runCli({"--from", sourceUri(db_->pgBoxes()), "--to", targetUri(db_->myBoxes())});
    ASSERT_EQ(first.status, 0) << first.err;
  }

  CliOutcome runAs(const ConnectionBoxes& source, const ConnectionBoxes& target, std::vector<std::string> options) {
    std::vector<std::string> args = {"--from", sourceUri(source), "--to", targetUri(target)};
    args.insert(args.end(), options.begin(), options.end());
    return runCli(args, {{"PGPASSWORD", source.password}, {"MYSQL_PWD", target.password}});
  }

  void expectEarlierCopy() {
    EXPECT_EQ(db_->myScalar("SELECT COUNT(*) FROM items"), "30");
    EXPECT_EQ(db_->myScalar("SELECT COUNT(*) FROM orders"), "20");
  }

  std::unique_ptr<ScratchDatabases> db_;
};

TEST_F(AccountRights, ADestinationAccountWithoutARightIsRefusedBeforeAnyDrop) {
  struct Case {
    const char* privileges;
    std::vector<std::string> options;
    const char* said;
  } cases[] = {
      {"SELECT, INSERT, DROP, DELETE, ALTER", {"--mode", "drop"}, "lacks CREATE on the database"},
      {"SELECT, CREATE, DROP", {"--mode", "drop"}, "lacks INSERT on the database"},
      {"SELECT, CREATE, INSERT", {"--mode", "drop"},
       "lacks DROP on the database, which this run needs (--mode drop); nothing was touched. Mend it with\n  GRANT DROP ON `"},
      {"SELECT, INSERT", {"--mode", "empty"}, "lacks DELETE on the database"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.privileges);
    MyUser user(*db_, "qb_rights_" + std::to_string(n++), "rights-pw", c.privileges);
    ConnectionBoxes target = db_->myBoxes();
    target.user = user.name();
    target.password = "rights-pw";
    const CliOutcome run = runAs(db_->pgBoxes(), target, c.options);
    EXPECT_EQ(run.status, 2) << run.err;
    EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("nothing was touched"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("rights-pw"), std::string::npos) << run.err;
    expectEarlierCopy();
  }
}

// A right the grants do not show missing (DROP on another table only) meets the server's own
// refusal, which the table's failure gives as it is, not as a table that is there already.
TEST_F(AccountRights, ARefusedDropIsTheTablesFailure) {
  db_->myExec("CREATE TABLE unrelated (id int)");
  MyUser user(*db_, "qb_rights_drop", "rights-pw", "SELECT, CREATE, INSERT");
  for (const char* host : {"127.0.0.1", "localhost"})
    db_->myExec("GRANT DROP ON " + myQuoteIdent(db_->name()) + ".unrelated TO 'qb_rights_drop'@'" + host + "'");
  ConnectionBoxes target = db_->myBoxes();
  target.user = user.name();
  target.password = "rights-pw";
  const CliOutcome run = runAs(db_->pgBoxes(), target, {"--mode", "drop", "--tables", "items"});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("Error 1142"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("already exists"), std::string::npos) << run.err;
  expectEarlierCopy();
}

// The owner's own SELECT taken back: the account may list the table, not read it.
TEST_F(AccountRights, ASourceAccountThatCannotReadATableIsRefused) {
  db_->pgExec("REVOKE SELECT ON orders FROM CURRENT_USER");
  const CliOutcome run = runAs(db_->pgBoxes(), db_->myBoxes(), {"--mode", "drop"});
  db_->pgExec("GRANT SELECT ON orders TO CURRENT_USER");
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_NE(run.err.find("the source account cannot read \"orders\"; nothing was touched"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("GRANT SELECT ON TABLE \"orders\" TO " + db_->pgBoxes().user + ";"), std::string::npos)
      << run.err;
  expectEarlierCopy();
}

}  // namespace
}  // namespace qb::test
