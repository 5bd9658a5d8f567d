#include <gtest/gtest.h>

#include "cli/options.h"
#include "cli/patterns.h"
#include "cli/usage_error.h"

namespace qb::cli {
namespace {

const std::vector<std::string> kAddresses = {"--from", "postgresql://h/db", "--to", "mysql://h/db"};

Options parse(std::vector<std::string> extra) {
  std::vector<std::string> args = kAddresses;
  args.insert(args.end(), extra.begin(), extra.end());
  return parseOptions(args);
}

TEST(CliOptions, DefaultsAreTheWindowsCheckBoxes) {
  const Options o = parse({});
  EXPECT_EQ(o.from, "postgresql://h/db");
  EXPECT_EQ(o.to, "mysql://h/db");
  EXPECT_EQ(o.mode, Mode::Create);
  EXPECT_TRUE(o.data);
  EXPECT_EQ(o.indexes, Disposition::Apply);
  EXPECT_EQ(o.constraints, Disposition::Apply);
  EXPECT_EQ(o.jobs, 1);
  EXPECT_FALSE(o.schema);
  EXPECT_TRUE(o.script.empty());
}

TEST(CliOptions, ReadsEveryOptionInBothSpellings) {
  const Options o = parse({"--schema", "sales", "--tables=a*,b?", "--tables", "c", "--exclude", "*_old",
                           "--mode=add-columns", "--no-data", "--indexes", "script", "--constraints=none",
                           "--script", "out.sql", "--jobs=3", "--report", "r.json", "--to-password-file", "pw"});
  EXPECT_EQ(o.schema, "sales");
  EXPECT_EQ(o.tables, (std::vector<std::string>{"a*", "b?", "c"}));
  EXPECT_EQ(o.exclude, (std::vector<std::string>{"*_old"}));
  EXPECT_EQ(o.mode, Mode::AddColumns);
  EXPECT_FALSE(o.data);
  EXPECT_EQ(o.indexes, Disposition::Script);
  EXPECT_EQ(o.constraints, Disposition::None);
  EXPECT_EQ(o.script, "out.sql");
  EXPECT_EQ(o.jobs, 3);
  EXPECT_EQ(o.report, "r.json");
  EXPECT_EQ(o.toPasswordFile, "pw");
}

TEST(CliOptions, ModesByName) {
  const std::pair<const char*, Mode> cases[] = {
      {"create", Mode::Create}, {"drop", Mode::Drop}, {"empty", Mode::Empty}, {"add-columns", Mode::AddColumns}};
  for (const auto& [name, mode] : cases) {
    EXPECT_EQ(parse({"--mode", name}).mode, mode) << name;
    EXPECT_STREQ(modeName(mode), name);
  }
}

TEST(CliOptions, AnEmptiedTableKeepsItsIndexesAndKeysUnlessAsked) {
  EXPECT_EQ(parse({"--mode", "empty"}).indexes, Disposition::None);
  EXPECT_EQ(parse({"--mode", "empty"}).constraints, Disposition::None);
  EXPECT_EQ(parse({"--mode", "empty", "--indexes", "apply"}).indexes, Disposition::Apply);
  EXPECT_EQ(parse({"--constraints", "script", "--mode", "empty"}).constraints, Disposition::Script);
  EXPECT_EQ(parse({"--mode", "drop"}).indexes, Disposition::Apply);
}

TEST(CliOptions, HelpAndVersionNeedNoAddresses) {
  EXPECT_TRUE(parseOptions({"--help"}).help);
  EXPECT_TRUE(parseOptions({"--version"}).version);
}

TEST(CliOptions, RefusesWhatItCannotRun) {
  struct Case {
    std::vector<std::string> args;
    const char* messagePart;
  } cases[] = {
      {{"--to", "mysql://h/db"}, "--from is required"},
      {{"--from", "postgresql://h/db"}, "--to is required"},
      {{"--from"}, "--from needs a value"},
      {{"--jobs", "0"}, "not a number from 1 to 64"},
      {{"--jobs", "2x"}, "not a number from 1 to 64"},
      {{"--jobs", "65"}, "not a number from 1 to 64"},
      {{"--mode", "replace"}, "\"replace\" is not one of create, drop, empty, add-columns"},
      {{"--indexes", "later"}, "is not one of apply, script, none"},
      {{"--tables", "a,,b"}, "empty pattern"},
      {{"--no-data=1"}, "takes no value"},
      {{"--password", "x"}, "unknown option \"--password\""},
      {{"-j", "2"}, "unexpected argument \"-j\""},
      {{"extra"}, "unexpected argument"},
      {{"--verify", "--verify-only"}, "choose one"},
      {{"--verify", "--script", "out.sql"}, "--verify cannot be used with --script"},
      {{"--verify-only", "--script=out.sql"}, "--verify-only cannot be used with --script"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    if (c.args.front() != "--to" && c.args.front() != "--from") args.insert(args.begin(), kAddresses.begin(), kAddresses.end());
    try {
      parseOptions(args);
      ADD_FAILURE() << c.args.front() << " was accepted";
    } catch (const UsageError& e) {
      EXPECT_NE(std::string(e.what()).find(c.messagePart), std::string::npos) << e.what();
    }
  }
}

TEST(CliPatterns, SelectTablesByShellPatterns) {
  const std::vector<std::string> names = {"orders", "orders_old", "Order", "items", "a*b", "x/y"};
  struct Case {
    std::vector<std::string> include, exclude, chosen;
  } cases[] = {
      {{}, {}, names},
      {{"orders*"}, {}, {"orders", "orders_old"}},
      {{"orders*"}, {"*_old"}, {"orders"}},
      {{"[Oo]rder"}, {}, {"Order"}},
      {{"order"}, {}, {}},  // case-sensitive, whole name
      {{"item?", "x*"}, {}, {"items", "x/y"}},
      {{"a\\*b"}, {}, {"a*b"}},
      {{}, {"*"}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(selectTables(names, c.include, c.exclude), c.chosen);
}

TEST(CliOptions, TimeoutIsWholeSecondsWithZeroForNone) {
  EXPECT_EQ(parse({}).timeout, 600);
  EXPECT_EQ(parse({"--timeout", "0"}).timeout, 0);
  EXPECT_EQ(parse({"--timeout=2"}).timeout, 2);
  for (const char* refused : {"-1", "2s", "", "86401"}) {
    std::vector<std::string> args(kAddresses.begin(), kAddresses.end());
    args.insert(args.end(), {"--timeout", refused});
    try {
      parseOptions(args);
      ADD_FAILURE() << refused << " was accepted";
    } catch (const UsageError& e) {
      EXPECT_NE(std::string(e.what()).find("is not a number of seconds from 0 to 86400"), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace qb::cli
