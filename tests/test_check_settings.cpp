#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "db/connection_string.h"
#include "support/accounts.h"
#include "support/cli_process.h"
#include "support/scratch_cli.h"
#include "support/server_global.h"
#include "support/servers.h"

namespace qb::test {
namespace {

// 33 columns of varchar(63): within MySQL's row, past what an InnoDB page holds.
std::string pageWideTable() {
  std::string sql = "CREATE TABLE p (c0 varchar(63)";
  for (int i = 1; i < 33; ++i) sql += ", c" + std::to_string(i) + " varchar(63)";
  return sql + "); INSERT INTO p (c0) VALUES ('x')";
}

// What the destination's settings and account mean for the run, said by --check where the run
// would otherwise fail or take another way without a word.
TEST(CheckSettings, TheDestinationsSettingsAndRightsAreFindings) {
  QB_REQUIRE_SERVERS();
  struct Case {
    const char* name;
    std::string source;
    const char* global;  // a destination GLOBAL set for the case: "name=value", or none
    const char* privileges;  // the destination account's on the database; none: the test's own account
    std::string finding;
    int status;
  } cases[] = {
      {"local_infile off", "CREATE TABLE p (id int PRIMARY KEY); INSERT INTO p VALUES (1)", "local_infile=0", nullptr,
       "  [changes] (table): local_infile is off on the destination: the rows go by INSERT statements, not LOAD DATA",
       0},
      {"no CREATE right", "CREATE TABLE p (id int PRIMARY KEY)", nullptr, "SELECT, INSERT, DROP",
       "  [fails] (table): the destination account lacks CREATE on the database, which the run needs (GRANT CREATE ON `",
       1},
      {"a row too wide for a page, innodb_strict_mode off", pageWideTable(), "innodb_strict_mode=OFF", nullptr,
       "  [fails] (table): a row can take 8378 bytes in an InnoDB page, more than the 8125 it holds (innodb_strict_mode "
       "is off: the table is made, and a row that fills it is refused)\n",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDatabases db;
    db.pgExec(c.source);
    std::optional<ServerGlobal> global;
    if (c.global) {
      const std::string setting = c.global;
      global.emplace(db, setting.substr(0, setting.find('=')), setting.substr(setting.find('=') + 1));
    }
    std::optional<MyUser> user;
    std::vector<std::string> args = cliArgs(db, {"--check", "--tables", "p"});
    std::map<std::string, std::optional<std::string>> env;
    if (c.privileges) {
      user.emplace(db, "qb_check_user", "check-pw", c.privileges);
      ConnectionBoxes target = db.myBoxes();
      target.user = user->name();
      args = {"--from", sourceUri(db.pgBoxes()), "--to", targetUri(target), "--check", "--tables", "p"};
      env["MYSQL_PWD"] = "check-pw";
    }
    const CliOutcome check = runCli(args, env);
    EXPECT_EQ(check.status, c.status) << check.out << check.err;
    EXPECT_NE(check.out.find(c.finding), std::string::npos) << check.out << check.err;
  }
}

// A SQL_ASCII source sends its text byte for byte: what is not UTF-8 the destination refuses, and
// the check finds those rows first.
TEST(CheckSettings, ASqlAsciiSourcesBytesThatAreNotUtf8AreFound) {
  QB_REQUIRE_SERVERS();
  ScratchDatabases db;
  const std::string ascii = db.pgBoxes().database + "_ascii";
  db.pgExec("CREATE DATABASE " + ascii + " ENCODING 'SQL_ASCII' LC_COLLATE 'C' LC_CTYPE 'C' TEMPLATE template0");
  ConnectionBoxes source = db.pgBoxes();
  source.database = ascii;
  {
    PgConnection pg;
    pg.open(buildSourceString(source));
    pg.exec("CREATE TABLE p (id int PRIMARY KEY, v text); "
            "INSERT INTO p VALUES (1, E'caf\\351'), (2, E'caf\\303\\251'), (3, 'plain')");
  }
  const std::vector<std::string> args = {"--from", sourceUri(source), "--to", targetUri(db.myBoxes()), "--tables", "p"};
  std::vector<std::string> checkArgs = args;
  checkArgs.push_back("--check");
  const CliOutcome check = runCli(checkArgs);
  const CliOutcome run = runCli(args);
  db.pgExec("DROP DATABASE " + ascii);
  EXPECT_EQ(check.status, 1) << check.out << check.err;
  EXPECT_NE(check.out.find("  [fails] v: holds bytes that are not UTF-8, which a SQL_ASCII source sends as they are: 1 "
                           "row, e.g. id = 1\n"),
            std::string::npos)
      << check.out << check.err;
  EXPECT_EQ(run.status, 1) << run.err;
}

}  // namespace
}  // namespace qb::test
