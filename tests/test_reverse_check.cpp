#include <gtest/gtest.h>

#include <string>

#include "db/connection_string.h"
#include "support/cli_process.h"
#include "support/private_mariadb.h"
#include "support/scratch_cli.h"
#include "support/servers.h"

namespace qb::test {
namespace {

// What --check --reverse says of a destination ready for the way back, and of tables whose MySQL
// form does not go back as the source held it.
TEST(ReverseCheck, NamesTheColumnsThatDoNotGoBackExactly) {
  QB_REQUIRE_SERVERS();
  ScratchDatabases db;
  db.pgExec("CREATE TABLE plain (id int PRIMARY KEY, t text); CREATE TABLE listy (id int PRIMARY KEY, tags text[])");
  const CliOutcome check = runCli(cliArgs(db, {"--check", "--reverse"}));
  EXPECT_EQ(check.status, 0) << check.err;
  EXPECT_NE(check.out.find("an array is kept on MySQL as text"), std::string::npos) << check.out;
  EXPECT_NE(check.out.find("tags"), std::string::npos) << check.out;
  for (const char* setting : {"log_bin", "binlog_format", "binlog_row_image", "lacks"})
    EXPECT_EQ(check.out.find(setting), std::string::npos) << setting << "\n" << check.out;
}

// A destination of the test's own, set as the way back cannot use it and reached by a login
// without the rights to read its binary log: each lack is named with its mending statement.
TEST(ReverseCheck, NamesEveryMissingPieceWithItsStatement) {
  QB_REQUIRE_SERVERS();
  ScratchDatabases db;
  db.pgExec("CREATE TABLE t (id int PRIMARY KEY)");
  PrivateMariaDb target(false);
  const std::string password = "low-secret-9";
  {
    MyConnection root;
    root.open(buildTargetString(target.boxes()));
    root.execute("SET GLOBAL binlog_format = 'STATEMENT'");
    root.execute("SET GLOBAL binlog_row_image = 'MINIMAL'");
    root.execute("SET GLOBAL binlog_expire_logs_seconds = 3600");
    root.execute("CREATE USER 'low'@'127.0.0.1' IDENTIFIED BY '" + password + "'");
    root.execute("GRANT ALL ON qb.* TO 'low'@'127.0.0.1'");
  }
  ConnectionBoxes low = target.boxes();
  low.user = "low";
  const CliOutcome check = runCli({"--from", sourceUri(db.pgBoxes()), "--to", targetUri(low), "--check", "--reverse"},
                                  {{"MYSQL_PWD", password}});
  EXPECT_EQ(check.status, 1) << check.err;
  const char* expected[] = {
      "SET GLOBAL binlog_format = 'ROW'",
      "SET GLOBAL binlog_row_image = 'FULL'",
      "SET GLOBAL binlog_expire_logs_seconds = 604800",
      "GRANT REPLICATION SLAVE, BINLOG MONITOR, REPLICATION SLAVE ADMIN ON *.* TO 'low'@'127.0.0.1'",
  };
  for (const char* statement : expected) EXPECT_NE(check.out.find(statement), std::string::npos) << statement << "\n" << check.out;
  EXPECT_EQ(check.out.find(password), std::string::npos);
  EXPECT_EQ(check.err.find(password), std::string::npos);
}

}  // namespace
}  // namespace qb::test
