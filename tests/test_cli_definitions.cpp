/*
 * Runs the command-line program on scratch databases and checks how its verification judges a
 * table's definitions apart from its rows. The first test copies a source, alters one destination
 * table by hand and verifies again; the second copies with options that leave out parts of the
 * plan and expects no false difference. Both read the verdict from the JSON report as well as from
 * the exit status. The copy has to finish before the change by hand, and a report has to be parsed
 * before the next run gets the same path.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/cli_process.h"
#include "support/scratch_cli.h"
#include "support/servers.h"

namespace qb::test {
namespace {

// Every kind of definition the plan creates: a counter, a unique key, a default, a check, an index,
// a prefix index, a foreign key with an action, and a table a key could point to instead.
constexpr const char* kDefinedSource = R"(
CREATE TABLE users (id serial PRIMARY KEY, email varchar(100) NOT NULL CONSTRAINT users_email_key UNIQUE,
                    name text DEFAULT 'anon', age int CONSTRAINT users_age_check CHECK (age >= 0), bio text);
CREATE INDEX users_name_idx ON users (name);
CREATE INDEX users_email_idx ON users (email);
CREATE TABLE posts (id int PRIMARY KEY, user_id int CONSTRAINT posts_user_id_fkey REFERENCES users ON DELETE CASCADE,
                    title varchar(50));
CREATE TABLE other (id int PRIMARY KEY);
INSERT INTO users (email, age) VALUES ('a@x.org', 1), ('b@x.org', 2);
INSERT INTO posts VALUES (1, 1, 'one'), (2, 2, 'two');
INSERT INTO other VALUES (1), (2);
)";

// The process id keeps test processes running at the same time from writing over each other's
// report. Within one process both tests get the same path, so each removes the file when its cases
// are done.
std::string reportPath() { return "/tmp/qb-definitions-" + std::to_string(::getpid()) + ".json"; }

// The result refers into `report`, which must outlive it: callers pass a named object, not a
// temporary. For an absent table the result is JSON null, and reading a key of a const null value
// throws, so a table missing from the report fails the test instead of passing unnoticed.
const nlohmann::json& tableIn(const nlohmann::json& report, const std::string& name) {
  for (const nlohmann::json& t : report["tables"])
    if (t["table"] == name) return t;
  // Static, because a reference to a local value would dangle once the function returns.
  static const nlohmann::json none;
  return none;
}

// A copy changed by hand afterwards: its rows still equal, each definition that no longer is what
// the plan created fails the table's verification, named; the other tables stay equal.
TEST(CliDefinitions, EveryDefinitionTheCopyLostIsNamed) {
  QB_REQUIRE_SERVERS();
  struct Case {
    const char* name;
    const char* table;
    // May hold several statements parted by semicolons: a redirected foreign key is dropped in one
    // and added again in the next.
    const char* change;
    const char* found;
  } cases[] = {
      {"a unique key dropped", "users", "ALTER TABLE users DROP INDEX users_email_key",
       "definition differs: unique key `users_email_key` missing"},
      {"a unique key made plain", "users", "ALTER TABLE users DROP INDEX users_email_key, ADD INDEX users_email_key (email)",
       "definition differs: unique key `users_email_key` is not unique"},
      {"an index dropped", "users", "ALTER TABLE users DROP INDEX users_name_idx",
       "definition differs: index `users_name_idx` missing"},
      {"an index over another prefix", "users",
       "ALTER TABLE users DROP INDEX users_name_idx, ADD INDEX users_name_idx (name(10))",
       "definition differs: index `users_name_idx` covers (`name`(10)), where the plan made (`name`(768))"},
      {"an index over another column", "users",
       "ALTER TABLE users DROP INDEX users_email_idx, ADD INDEX users_email_idx (age)",
       "definition differs: index `users_email_idx` covers (`age`), where the plan made (`email`)"},
      {"a column widened", "users", "ALTER TABLE users MODIFY email varchar(200) NOT NULL",
       "definition differs: column `email` is varchar(200), where the plan made varchar(100)"},
      {"a column made nullable", "users", "ALTER TABLE users MODIFY email varchar(100) NULL",
       "definition differs: column `email` takes NULL, where the plan made it NOT NULL"},
      {"a default dropped", "users", "ALTER TABLE users ALTER name DROP DEFAULT",
       "definition differs: column `name` has no default, where the plan gave it one"},
      {"another collation", "users", "ALTER TABLE users MODIFY bio longtext COLLATE utf8mb4_general_ci",
       "definition differs: column `bio` collates utf8mb4_general_ci, where the plan made utf8mb4_nopad_bin"},
      {"the counter taken away", "users", "SET FOREIGN_KEY_CHECKS = 0; ALTER TABLE users MODIFY id int NOT NULL",
       "definition differs: column `id` takes no values from the counter, where the plan made it auto_increment"},
      {"a check dropped", "users", "ALTER TABLE users DROP CONSTRAINT users_age_check",
       "definition differs: check `users_age_check` missing"},
      {"the primary key dropped", "other", "ALTER TABLE other DROP PRIMARY KEY", "definition differs: primary key missing"},
      {"a foreign key dropped", "posts", "ALTER TABLE posts DROP FOREIGN KEY posts_user_id_fkey",
       "definition differs: foreign key `posts_user_id_fkey` missing"},
      {"a foreign key to another table", "posts",
       "ALTER TABLE posts DROP FOREIGN KEY posts_user_id_fkey; ALTER TABLE posts ADD CONSTRAINT posts_user_id_fkey FOREIGN KEY (user_id) "
       "REFERENCES other (id) ON DELETE CASCADE",
       "definition differs: foreign key `posts_user_id_fkey` references `other` (`id`), where the plan made `users` (`id`)"},
      {"a foreign key without its action", "posts",
       "ALTER TABLE posts DROP FOREIGN KEY posts_user_id_fkey; ALTER TABLE posts ADD CONSTRAINT posts_user_id_fkey FOREIGN KEY (user_id) "
       "REFERENCES users (id)",
       "definition differs: foreign key `posts_user_id_fkey` is ON DELETE NO ACTION, where the plan made ON DELETE CASCADE"},
  };
  const std::string report = reportPath();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // New databases for each case, as the change made to the copy would otherwise carry over into
    // the next one.
    ScratchDatabases db;
    db.pgExec(kDefinedSource);
    // This first verification is the baseline: it shows that an untouched copy reads back as the
    // plan made it, so a later difference comes from the change alone. ASSERT ends the test here
    // on failure, as there would be no sound copy to alter.
    const CliOutcome copy = runCli(cliArgs(db, {"--verify", "--report", report}));
    ASSERT_EQ(copy.status, 0) << copy.err;
    const nlohmann::json fresh = nlohmann::json::parse(readFile(report));
    for (const char* table : {"users", "posts", "other"}) {
      const nlohmann::json& v = tableIn(fresh, table)["verification"];
      EXPECT_EQ(v["rows"], "equal") << table << v;
      EXPECT_EQ(v["definitions"], "equal") << table << v;
    }
    // The copied rows must survive the change. `other` holds ids 1 and 2, the same values as
    // `posts.user_id`, so the foreign key can be pointed at it without a row violating it.
    db.myExec(c.change);
    const CliOutcome run = runCli(cliArgs(db, {"--verify-only", "--report", report}));
    // Status 1 stands for a difference found, apart from the 2 of a usage or connection error.
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(run.err.find(c.found), std::string::npos) << run.err;
    const nlohmann::json json = nlohmann::json::parse(readFile(report));
    for (const char* table : {"users", "posts", "other"}) {
      const nlohmann::json& v = tableIn(json, table)["verification"];
      // Compared as a std::string, because == on two `const char*` would compare addresses.
      const bool changed = std::string(table) == c.table;
      // A table's result follows its definitions even though its rows are equal. With the primary
      // key of `other` dropped, `other` has rows equal, definitions differs and result differs,
      // while `users` and `posts` are equal in all three.
      EXPECT_EQ(v["result"], changed ? "differs" : "equal") << table << v;
      EXPECT_EQ(v["rows"], "equal") << table << v;
      EXPECT_EQ(v["definitions"], changed ? "differs" : "equal") << table << v;
    }
  }
  std::remove(report.c_str());
}

// What the run was told not to create is not looked for; a table only emptied is not the plan's.
// The MySQL 8 dialect's script reads back as it was written too.
TEST(CliDefinitions, WhatTheRunLeftOutIsNotLookedFor) {
  QB_REQUIRE_SERVERS();
  const std::string report = reportPath();
  struct Case {
    const char* name;
    std::vector<std::string> options;
    const char* definitions;  // the users table's
    // Handed to the program through QB_TARGET_DIALECT; a case that leaves it out runs as mariadb.
    const char* dialect = "mariadb";
  } cases[] = {
      {"indexes and keys left out", {"--mode", "drop", "--indexes", "none", "--constraints", "none"}, "equal"},
      {"indexes scripted", {"--mode", "drop", "--indexes", "script"}, "equal"},
      {"a table only emptied", {"--mode", "empty", "--indexes", "none", "--constraints", "none"}, "not compared"},
      {"everything, in the MySQL 8 dialect", {"--mode", "drop"}, "equal", "mysql8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDatabases db;
    db.pgExec(kDefinedSource);
    // The emptied table is the user's own, with none of the plan's keys.
    db.myExec("CREATE TABLE users (id bigint, email text, name text, age int, bio text); "
              "CREATE TABLE posts (id int, user_id int, title text); CREATE TABLE other (id int)");
    std::vector<std::string> options = c.options;
    options.insert(options.end(), {"--verify", "--report", report});
    const CliOutcome run = runCli(cliArgs(db, options), {{"QB_TARGET_DIALECT", c.dialect}});
    // Parts left out are no difference: the status is 0 even where the definitions are not
    // compared.
    EXPECT_EQ(run.status, 0) << run.err;
    const nlohmann::json json = nlohmann::json::parse(readFile(report));
    // The expected word is checked for `posts` too: it owns the foreign key that `--constraints
    // none` leaves out, so both ends of that key are covered.
    for (const char* table : {"users", "posts"})
      EXPECT_EQ(tableIn(json, table)["verification"]["definitions"], c.definitions) << table << json;
  }
  std::remove(report.c_str());
}

}  // namespace
}  // namespace qb::test
