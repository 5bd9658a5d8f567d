#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/cli_process.h"
#include "support/servers.h"
#include "support/terminal_process.h"

namespace qb::test {
namespace {

using namespace std::chrono_literals;
using Environment = std::map<std::string, std::optional<std::string>>;

// Passwords as psql and the mysql client find them: typed at a prompt on the terminal when a server
// asks for one and nothing else holds it, read from MySQL's option files, and never shown.
class CliPasswords : public ::testing::Test {
 protected:
  void SetUp() override {
    QB_REQUIRE_SERVERS();
    db_ = std::make_unique<ScratchDatabases>();
    db_->pgExec("CREATE TABLE t (id int PRIMARY KEY); INSERT INTO t SELECT generate_series(1, 3);");
    home_ = ::testing::TempDir() + "qb_cli_home_" + db_->name();
    std::filesystem::create_directories(home_);
  }
  void TearDown() override {
    if (!home_.empty()) std::filesystem::remove_all(home_);
  }

  std::vector<std::string> args(std::vector<std::string> extra = {}) {
    std::vector<std::string> all = {"--from", sourceUri(db_->pgBoxes()), "--to", targetUri(db_->myBoxes()), "--mode",
                                    "drop"};
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
  }

  // No password anywhere libpq or the connector would look: a home of the test's own, and neither
  // variable, unless `environment` puts one back.
  Environment bare(Environment environment = {}) {
    Environment env = {{"HOME", home_}, {"PGPASSWORD", std::nullopt}, {"PGPASSFILE", home_ + "/none"},
                       {"PGSERVICEFILE", home_ + "/none"}, {"MYSQL_PWD", std::nullopt}};
    for (auto& [k, v] : environment) env[k] = v;
    return env;
  }

  void writeOptionFile(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
    ::chmod(path.c_str(), 0600);
  }

  // A text for a failure's message: should a password show up, the test output does not carry it.
  static std::string masked(std::string text) {
    for (const std::string& secret : {serverEnv()->pg.password, serverEnv()->my.password})
      for (size_t at; (at = text.find(secret)) != std::string::npos;) text.replace(at, secret.size(), "<password>");
    return text;
  }

  void expectNoSecret(const CliOutcome& run, const std::string& label) {
    for (const std::string& secret : {serverEnv()->pg.password, serverEnv()->my.password}) {
      EXPECT_EQ(run.out.find(secret), std::string::npos) << label;
      EXPECT_EQ(run.err.find(secret), std::string::npos) << label;
    }
  }

  std::unique_ptr<ScratchDatabases> db_;
  std::string home_;
};

TEST_F(CliPasswords, ATerminalIsAskedForEachSidesPasswordOnceAndNeverEchoesIt) {
  const std::string pg = serverEnv()->pg.password, my = serverEnv()->my.password;
  // Each prompt names the account, the server and the side.
  const std::string myPrompt =
      "Password for " + serverEnv()->my.user + "@" + serverEnv()->my.host + ":" + serverEnv()->my.port + " (destination): ";
  const std::string pgPrompt =
      "Password for " + serverEnv()->pg.user + "@" + serverEnv()->pg.host + ":" + serverEnv()->pg.port + " (source): ";
  struct Case {
    const char* name;
    Environment environment;
    std::vector<std::string> options;
    std::vector<std::pair<std::string, std::string>> prompts;  // what the screen asks, what is typed
    int status;
    std::string shown;  // on the screen at the end
  } cases[] = {
      {"source", bare({{"MYSQL_PWD", my}}), {}, {{pgPrompt, pg}}, 0,
       "1 ok"},
      {"both sides", bare(), {}, {{pgPrompt, pg}, {myPrompt, my}}, 0,
       "1 ok"},
      {"a wrong one typed: asked once, then the hint", bare({{"MYSQL_PWD", my}}), {},
       {{pgPrompt, "not-" + pg}}, 2, "PGPASSWORD"},
      {"--no-password: no prompt, the hint at once", bare({{"MYSQL_PWD", my}}), {"--no-password"}, {}, 2,
       "cannot open the source: "},
      {"--no-password on the destination", bare({{"PGPASSWORD", pg}}), {"--no-password"}, {}, 2,
       "--to-password-file, MYSQL_PWD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalProcess cli(args(c.options), c.environment);
    for (const auto& [prompt, typed] : c.prompts) {
      ASSERT_TRUE(cli.waitForText(prompt, 30s)) << masked(cli.wait(1s).out);
      cli.type(typed + "\n");
    }
    const auto start = std::chrono::steady_clock::now();
    const CliOutcome run = cli.wait();
    EXPECT_EQ(run.status, c.status) << masked(run.out);
    EXPECT_NE(run.out.find(c.shown), std::string::npos) << masked(run.out);
    EXPECT_EQ(run.out.find("Password for"), c.prompts.empty() ? std::string::npos : run.out.find(c.prompts[0].first))
        << "asked again or unasked:\n" << masked(run.out);
    if (c.prompts.empty()) {
      EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << "waited on a prompt";
    }
    expectNoSecret(run, c.name);
  }
}

// Without a terminal nothing is asked: a script fails at once, with the ways to give the password.
TEST_F(CliPasswords, WithoutATerminalAFailedLoginNamesWhereThePasswordComesFrom) {
  const CliOutcome source = runCli(args(), bare({{"MYSQL_PWD", serverEnv()->my.password}}));
  EXPECT_EQ(source.status, 2) << masked(source.err);
  EXPECT_NE(source.err.find("cannot open the source: "), std::string::npos) << masked(source.err);
  EXPECT_NE(source.err.find("PGPASSWORD, the password file ~/.pgpass"), std::string::npos) << masked(source.err);
  const CliOutcome target = runCli(args(), bare({{"PGPASSWORD", serverEnv()->pg.password}}));
  EXPECT_EQ(target.status, 2) << masked(target.err);
  EXPECT_NE(target.err.find("cannot open the destination: "), std::string::npos) << masked(target.err);
  EXPECT_NE(target.err.find("--to-password-file, MYSQL_PWD, the option files' [client] (~/.my.cnf"),
            std::string::npos)
      << masked(target.err);
  expectNoSecret(source, "source");
  expectNoSecret(target, "destination");
}

// The destination reads [client] of ~/.my.cnf, or of the one file --to-defaults-file names, as the
// mysql client does; the address's host, port, user and database win over the file's.
TEST_F(CliPasswords, TheDestinationsPasswordComesFromItsOptionFiles) {
  const std::string my = serverEnv()->my.password;
  const std::string named = home_ + "/named.cnf";
  // Every field but the password points elsewhere: the address must win.
  const std::string elsewhere = "host=127.0.0.2\nport=1\nuser=nobody\ndatabase=nowhere\n";
  struct Case {
    const char* name;
    std::string homeFile;   // ~/.my.cnf; "" for none
    std::string namedFile;  // --to-defaults-file; "" for none
    int status;
    const char* errPart;
  } cases[] = {
      {"~/.my.cnf", "[client]\npassword=" + my + "\n" + elsewhere, "", 0, "1 ok"},
      {"--to-defaults-file only, ~/.my.cnf unread", "[client]\npassword=not-" + my + "\n",
       "[client]\n" + elsewhere + "password=" + my + "\n", 0, "1 ok"},
      {"another group is not read", "[mysqldump]\npassword=" + my + "\n", "", 2, "--to-defaults-file"},
      {"a wrong password in the file", "", "[client]\npassword=not-" + my + "\n", 2, "Access denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(home_ + "/.my.cnf");
    std::filesystem::remove(named);
    if (!c.homeFile.empty()) writeOptionFile(home_ + "/.my.cnf", c.homeFile);
    if (!c.namedFile.empty()) writeOptionFile(named, c.namedFile);
    std::vector<std::string> options;
    if (!c.namedFile.empty()) options = {"--to-defaults-file", named};
    const CliOutcome run = runCli(args(options), bare({{"PGPASSWORD", serverEnv()->pg.password}}));
    EXPECT_EQ(run.status, c.status) << masked(run.err);
    EXPECT_NE(run.err.find(c.errPart), std::string::npos) << masked(run.err);
    expectNoSecret(run, c.name);
  }
  const CliOutcome missing = runCli(args({"--to-defaults-file", home_ + "/absent.cnf"}));
  EXPECT_EQ(missing.status, 2);
  EXPECT_NE(missing.err.find("--to-defaults-file: cannot read "), std::string::npos) << masked(missing.err);
}

}  // namespace
}  // namespace qb::test
