/*
 * Runs a table of small MySQL scripts through the rule checker and compares the violations it
 * collects with the one expected, or with none. Before its own script, each case feeds the checker
 * the same table `t`, because the checker carries what it learned from one `check` call into the
 * next: column types, the counter column and the check names already taken. A case's script can
 * therefore index or alter `t` without declaring it. The checker is made anew for each case, so
 * neither violations nor names leak from one case to the next.
 */
#include <gtest/gtest.h>

#include "support/mysql8_rules.h"

namespace qb {
namespace {

// The checker itself: what it must refuse and what it must let through.
struct RuleCase {
  const char* label;
  std::string script;
  const char* violation;  // the start of the one violation expected, "" for none
};

TEST(MySql8RulesCheck, RefusesWhatMySql8Refuses) {
  // The columns give the cases something to trip over: `a` is text and `c` binary for the key
  // rules, `b` is a short varchar that may be a key part whole, `n` is the AUTO_INCREMENT column,
  // and `t_c` occupies a check name. This script must itself raise no violation, or every case
  // would count it.
  const std::string t = "CREATE TABLE `t` ( \r\n `a` longtext NULL,\r\n `b` varchar(10) NULL,\r\n `c` longblob NULL,\r\n"
                        " `d` date NULL,\r\n `e` datetime(6) NULL,\r\n `n` bigint auto_increment NOT NULL ,\r\n"
                        " CONSTRAINT `t_c` CHECK ((`b` <> 'x'))) ENGINE=InnoDB;\r\n";
  // The key cases sit on both sides of a 3072-byte budget, with text counted at 4 bytes a
  // character: a prefix of 768 gives 3072 and passes, 769 gives 3076 and fails. The composite key
  // is 10 * 4 for `b` plus 765 * 4 for `a`, so 3100. A prefix on the blob counts bytes, so 3072
  // passes there.
  const RuleCase cases[] = {
      {"plain table", "", ""},
      {"literal default on text",
       "CREATE TABLE `u` ( \r\n `x` longtext NULL DEFAULT 'a');\r\n", "literal default on TEXT/BLOB"},
      {"parenthesised literal default on text", "CREATE TABLE `u` ( \r\n `x` longtext NULL DEFAULT ('a'));\r\n", ""},
      {"expression default bare", "CREATE TABLE `u` ( \r\n `x` date NULL DEFAULT CURRENT_DATE);\r\n",
       "expression default outside"},
      {"current timestamp on datetime", "CREATE TABLE `u` ( \r\n `x` datetime(3) NULL DEFAULT CURRENT_TIMESTAMP(3));\r\n", ""},
      {"current timestamp on time", "CREATE TABLE `u` ( \r\n `x` time NULL DEFAULT CURRENT_TIMESTAMP);\r\n",
       "expression default outside"},
      {"string literal on varchar", "CREATE TABLE `u` ( \r\n `x` varchar(5) NULL DEFAULT 'a;b');\r\n", ""},
      {"text key part without prefix", "CREATE  INDEX `i` ON `t` (`a`);\r\n", "index i: TEXT/BLOB column a"},
      {"text key part with prefix", "CREATE  INDEX `i` ON `t` (`a`(768));\r\n", ""},
      {"prefix over the budget", "CREATE  INDEX `i` ON `t` (`a`(769));\r\n", "index i: key of 3076 bytes"},
      {"binary prefix counts bytes", "CREATE UNIQUE INDEX `i` ON `t` (`c`(3072));\r\n", ""},
      {"composite over the budget", "CREATE UNIQUE INDEX `i` ON `t` (`b`, `a`(765));\r\n", "index i: key of 3100"},
      {"text primary key", "ALTER TABLE `t` ADD PRIMARY KEY (`a`);\r\n", "primary key of t: TEXT/BLOB"},
      {"primary key inside the table",
       "CREATE TABLE `u` ( \r\n `x` text NOT NULL ,\r\nPRIMARY KEY (`x`));\r\n", "primary key of u: TEXT/BLOB"},
      {"long identifier", "CREATE  INDEX `" + std::string(65, 'i') + "` ON `t` (`b`);\r\n",
       "identifier over 64"},
      {"foreign key onto text", "ALTER TABLE `t` ADD CONSTRAINT `f` FOREIGN KEY (`b`) REFERENCES `t` (`a`) "
                                "ON DELETE NO ACTION ON UPDATE NO ACTION;\r\n",
       "foreign key f (referenced): TEXT/BLOB"},
      {"unknown statement", "DROP TABLE `t`;\r\n", "statement not understood"},
      {"comment line", "-- a note; with a semicolon\r\nALTER TABLE `t` AUTO_INCREMENT = 5;\r\n", ""},
      {"check over the counter", "ALTER TABLE `t` ADD CONSTRAINT `t_n` CHECK ((`n` > 0));\r\n",
       "check t_n: names the AUTO_INCREMENT column n"},
      {"check name taken in the database", "CREATE TABLE `u` ( \r\n `x` integer NULL,\r\n CONSTRAINT `t_c` CHECK ((`x` > 0)));\r\n",
       "check name used twice"},
      {"generated column over the counter",
       "CREATE TABLE `u` ( \r\n `n` bigint auto_increment NOT NULL ,\r\n `g` bigint GENERATED ALWAYS AS ((`n` + 1)) STORED);\r\n",
       "generated column g: names the AUTO_INCREMENT column n"},
      {"generated column with a comment",
       "CREATE TABLE `u` ( \r\n `x` integer NULL,\r\n `g` bigint GENERATED ALWAYS AS ((`x` + 1)) STORED COMMENT 'it''s (x)');\r\n", ""},
      {"functional key part", "CREATE  INDEX `i` ON `t` ((LOWER(`b`)), `d`);\r\n", ""},
      {"functional key part over text", "CREATE  INDEX `i` ON `t` ((LOWER(`a`)));\r\n", "index i: functional key part over TEXT/BLOB"},
      {"functional key part cast", "CREATE  INDEX `i` ON `t` ((CAST(LOWER(`a`) AS CHAR(255))));\r\n", ""},
      {"column comment over its limit", "CREATE TABLE `u` ( \r\n `x` integer NULL COMMENT '" + std::string(1025, 'c') + "');\r\n",
       "column x: comment of 1025"},
      {"table comment within its limit", "CREATE TABLE `u` ( \r\n `x` integer NULL) ENGINE=InnoDB COMMENT='" +
                                             std::string(2048, 'c') + "';\r\n", ""},
  };
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(c.label);
    test::MySql8Rules rules;
    rules.check(t);
    rules.check(c.script);
    if (*c.violation == '\0') {
      EXPECT_TRUE(rules.violations().empty()) << rules.violations().front();
      continue;
    }
    // Exactly one violation is required, so a script that breaks a second rule by accident fails
    // too. The assertion also guards the index below; when it fails, it ends the whole test and
    // the later cases do not run.
    ASSERT_EQ(rules.violations().size(), 1u) << (rules.violations().empty() ? "" : rules.violations().front());
    // `rfind` from position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(rules.violations()[0].rfind(c.violation, 0), 0u) << rules.violations()[0];
  }
}

}  // namespace
}  // namespace qb
