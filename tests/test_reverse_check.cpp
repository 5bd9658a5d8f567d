#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>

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
  // django keeps an array as its text (portable's JSON array goes back as an array).
  const CliOutcome check = runCli(cliArgs(db, {"--check", "--reverse", "--conventions", "django"}));
  EXPECT_EQ(check.status, 0) << check.err;
  EXPECT_NE(check.out.find("an array is kept on MySQL as text"), std::string::npos) << check.out;
  EXPECT_NE(check.out.find("tags"), std::string::npos) << check.out;
  for (const char* setting : {"log_bin", "binlog_format", "binlog_row_image", "lacks"})
    EXPECT_EQ(check.out.find(setting), std::string::npos) << setting << "\n" << check.out;
}

// MySQL 8 keeps json as JSON, whose binary form the way back does not read: under its dialect the
// check fails such a column; MariaDB's JSON is text and goes back.
TEST(ReverseCheck, MySql8JsonColumnsCannotGoBack) {
  QB_REQUIRE_SERVERS();
  ScratchDatabases db;
  db.pgExec("CREATE TABLE doc (id int PRIMARY KEY, body jsonb)");
  const struct {
    const char* dialect;
    int status;
    bool named;
  } cases[] = {{"mysql8", 1, true}, {"mariadb", 0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dialect);
    const CliOutcome check = runCli(cliArgs(db, {"--check", "--reverse"}), {{"QB_TARGET_DIALECT", c.dialect}});
    EXPECT_EQ(check.status, c.status) << check.out;
    EXPECT_EQ(check.out.find("whose binary form in the binary log cannot be read back") != std::string::npos, c.named)
        << check.out;
  }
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

// A destination without a binary log: the check says so before the move, the cut-over succeeds
// and says no way back is recorded, and --reverse refuses.
TEST(ReverseCheck, NoBinaryLogNoWayBack) {
  QB_REQUIRE_SERVERS();
  using namespace std::chrono_literals;
  ScratchDatabases db;
  db.pgExec("CREATE TABLE t (id int PRIMARY KEY); INSERT INTO t VALUES (1)");
  PrivateMariaDb target(false, "--skip-log-bin");
  const std::vector<std::string> run = {"--from", sourceUri(db.pgBoxes()), "--to", targetUri(target.boxes()),
                                        "--slot", "quillbridge_" + db.name() + "_nolog"};
  const auto with = [&](std::vector<std::string> more) {
    more.insert(more.begin(), run.begin(), run.end());
    return more;
  };
  const std::map<std::string, std::optional<std::string>> password = {{"MYSQL_PWD", target.boxes().password}};
  const CliOutcome check = runCli({"--from", sourceUri(db.pgBoxes()), "--to", targetUri(target.boxes()), "--check",
                                   "--reverse"},
                                  password);
  EXPECT_EQ(check.status, 1) << check.err;
  EXPECT_NE(check.out.find("binary logging is off"), std::string::npos) << check.out;
  {
    CliProcess follow(with({"--follow"}), password);
    ASSERT_TRUE(follow.waitForError("following", 120s)) << follow.wait().err;
    follow.signal(SIGINT);
    follow.wait();
  }
  const CliOutcome cut = runCli(with({"--cutover"}), password);
  EXPECT_EQ(cut.status, 0) << cut.err;
  EXPECT_NE(cut.err.find("binary logging is off on the destination, so no way back is recorded"), std::string::npos)
      << cut.err;
  const CliOutcome reverse = runCli(with({"--reverse"}), password);
  EXPECT_EQ(reverse.status, 2) << reverse.err;
  dropLeftSlots(db);
}

}  // namespace
}  // namespace qb::test
