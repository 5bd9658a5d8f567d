/*
 * Tests how a command line or a `--config` file becomes an `Options` value, how wrong input is
 * refused, and how patterns select tables. The parser tests call `parseOptions` directly: it
 * returns the options or throws a `UsageError`, whose text the refusal tables match in part. The
 * `CliCommandLine` tests start the program itself, to see its exit status and both output streams.
 * No test here needs a database server, as the addresses are merely parsed or the program stops
 * before it reaches one.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "cli/options.h"
#include "cli/patterns.h"
#include "cli/usage_error.h"
#include "support/cli_process.h"

namespace qb::cli {
namespace {

// A pair of addresses the parser accepts. Without them a test of some other option would be
// refused for the missing `--from` or `--to`.
const std::vector<std::string> kAddresses = {"--from", "postgresql://h/db", "--to", "mysql://h/db"};

// Adds the options after the addresses, so a test names just what it is about. Tests of the
// addresses themselves, of help and version, and of config files call `parseOptions` directly.
Options parse(std::vector<std::string> extra) {
  std::vector<std::string> args = kAddresses;
  args.insert(args.end(), extra.begin(), extra.end());
  return parseOptions(args);
}

// `schema` is unset by default, which is not the same as an empty name. A run without options
// copies the rows and applies both indexes and constraints.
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
  // `--tables` stands here twice, once with a comma list, and its patterns add up in order:
  // `a*,b?` and then `c` give three.
  const Options o = parse({"--schema", "sales", "--tables=a*,b?", "--tables", "c", "--exclude", "*_old",
                           "--mode=add-columns", "--no-data", "--indexes", "script", "--constraints=none",
                           "--script", "out.sql", "--jobs=3", "--report", "r.json", "--to-password-file", "pw",
                           "--to-defaults-file=my.cnf", "--no-password"});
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
  EXPECT_EQ(o.toDefaultsFile, "my.cnf");
  EXPECT_TRUE(o.noPassword);
  EXPECT_FALSE(parse({}).noPassword);
}

TEST(CliOptions, ModesByName) {
  const std::pair<const char*, Mode> cases[] = {
      {"create", Mode::Create}, {"drop", Mode::Drop}, {"empty", Mode::Empty}, {"add-columns", Mode::AddColumns}};
  for (const auto& [name, mode] : cases) {
    // Goes both ways, name to mode and mode to name, so a word that differs on one side shows.
    // STREQ compares the text and not the pointers.
    EXPECT_EQ(parse({"--mode", name}).mode, mode) << name;
    EXPECT_STREQ(modeName(mode), name);
  }
}

// Each flag, and the one pair that combines, reads as its one command.
TEST(CliOptions, TheFlagsReadAsOneCommand) {
  // `--check --follow` stands in both orders because the pair must not depend on which flag comes
  // first.
  const std::pair<std::vector<std::string>, Command> cases[] = {
      {{}, Command::Copy},
      {{"--verify"}, Command::CopyVerify},
      {{"--verify-only"}, Command::VerifyOnly},
      {{"--check"}, Command::Check},
      {{"--check", "--follow"}, Command::CheckFollow},
      {{"--follow", "--check"}, Command::CheckFollow},
      {{"--follow"}, Command::Follow},
      {{"--cutover"}, Command::Cutover},
      {{"--abandon"}, Command::Abandon},
      {{"--unfence"}, Command::Unfence},
  };
  for (const auto& [flags, command] : cases) {
    std::string named;
    for (const std::string& flag : flags) named += flag + " ";
    EXPECT_EQ(parse(flags).command, command) << named;
  }
}

// The run gives a table that is there only the indexes and keys it lacks.
TEST(CliOptions, AnEmptiedTableGetsTheIndexesAndKeysItLacksUnlessAsked) {
  EXPECT_EQ(parse({"--mode", "empty"}).indexes, Disposition::Apply);
  EXPECT_EQ(parse({"--mode", "empty"}).constraints, Disposition::Apply);
  EXPECT_EQ(parse({"--mode", "empty", "--indexes", "none"}).indexes, Disposition::None);
  EXPECT_EQ(parse({"--mode", "empty", "--indexes", "apply"}).indexes, Disposition::Apply);
  // `--constraints` comes before `--mode` here, so a mode that reset the choices made earlier on
  // the line would be caught.
  EXPECT_EQ(parse({"--constraints", "script", "--mode", "empty"}).constraints, Disposition::Script);
  EXPECT_EQ(parse({"--mode", "drop"}).indexes, Disposition::Apply);
}

TEST(CliOptions, HelpAndVersionNeedNoAddresses) {
  // Given alone: the parser must answer these before it asks for `--from`.
  for (const char* help : {"--help", "-h"}) EXPECT_TRUE(parseOptions({help}).help) << help;
  for (const char* version : {"--version", "-V"}) EXPECT_TRUE(parseOptions({version}).version) << version;
}

TEST(CliOptions, QuietAndVerbose) {
  // `-vv` is accepted as one argument and ends at the same level as a single `-v`.
  const std::pair<std::vector<std::string>, Verbosity> cases[] = {
      {{}, Verbosity::Normal},         {{"-q"}, Verbosity::Quiet},         {{"--quiet"}, Verbosity::Quiet},
      {{"-v"}, Verbosity::Verbose},    {{"--verbose"}, Verbosity::Verbose}, {{"-vv"}, Verbosity::Verbose},
  };
  for (const auto& [args, verbosity] : cases) EXPECT_EQ(parse(args).verbosity, verbosity) << testing::PrintToString(args);
}

TEST(CliOptions, RetryForTakesADuration) {
  EXPECT_EQ(parse({"--follow"}).retryFor, std::chrono::minutes(5));
  // A bare number means seconds, and units are multiplied out: `5m` is 5 * 60 = 300, `2h` is 2 *
  // 3600 = 7200. `168h`, 604800 seconds, is exactly a week and the longest accepted; `169h` stands
  // among the refusals below. `0` is allowed too.
  const std::pair<const char*, long long> cases[] = {
      {"90s", 90}, {"90", 90}, {"5m", 300}, {"5min", 300}, {"2h", 7200}, {"0", 0}, {"168h", 604800},
  };
  for (const auto& [text, seconds] : cases)
    EXPECT_EQ(parse({"--follow", "--retry-for", text}).retryFor.count(), seconds) << text;
}

// Each step takes the live move's options it reads.
TEST(CliOptions, EachStepTakesItsLiveMoveOptions) {
  // Counterpart of the `goes with` refusals below, so a change to what a step takes touches both
  // tables. `--wal-warn` is taken by `--follow` and `--cutover`, `--publication` also by `--check
  // --follow`, while `--abandon`, `--unfence` and `--status` take `--slot` alone.
  const std::vector<std::vector<std::string>> accepted = {
      {"--follow", "--slot", "s", "--publication", "p", "--wal-warn", "2GB", "--retry-for", "1m"},
      {"--cutover", "--slot", "s", "--publication", "p", "--wal-warn", "2GB", "--retry-for", "1m"},
      {"--check", "--follow", "--publication", "p"},
      {"--reverse", "--slot", "s", "--retry-for", "1m"},
      {"--fallback", "--slot", "s", "--retry-for", "1m"},
      {"--abandon", "--slot", "s"},
      {"--unfence", "--slot", "s"},
      {"--status", "--slot", "s"},
  };
  for (const std::vector<std::string>& args : accepted)
    EXPECT_NO_THROW(parse(args)) << testing::PrintToString(args);
}

TEST(CliOptions, AScriptNeedsNoDestinationWithItsDialect) {
  for (const auto& [name, dialect] : {std::pair{"mariadb", Dialect::MariaDb}, {"mysql8", Dialect::MySql8}}) {
    // Written without `kAddresses`, because `--to-dialect` together with `--to` is refused.
    const Options o = parseOptions({"--from", "postgresql://h/db", "--script", "out.sql", "--to-dialect", name});
    EXPECT_EQ(o.toDialect, dialect) << name;
    EXPECT_EQ(o.to, "");
  }
  // Unset rather than a default dialect, so the caller can tell that none was asked for.
  EXPECT_EQ(parse({}).toDialect, std::nullopt);
}

TEST(CliOptions, AValueThatLooksLikeAnOptionIsStillAValue) {
  // In the spaced form too, `-` is taken as the value of `--script` and not refused as a stray
  // argument. After an equals sign `-x` reaches `--tables` as a pattern and is not looked up as an
  // option.
  EXPECT_EQ(parse({"--script", "-"}).script, "-");
  EXPECT_EQ(parse({"--script=-"}).script, "-");
  EXPECT_EQ(parse({"--tables=-x"}).tables, (std::vector<std::string>{"-x"}));
}

TEST(CliOptions, RefusesWhatItCannotRun) {
  // `args` follows the addresses unless it brings one itself, and `messagePart` has to occur in
  // the error's text.
  struct Case {
    std::vector<std::string> args;
    const char* messagePart;
  } cases[] = {
      {{"--to", "mysql://h/db"}, "--from is required"},
      {{"--from", "postgresql://h/db"}, "--to is required"},
      {{"--from", "postgresql://h/db", "--to-dialect", "mysql8"}, "--to-dialect goes with --script"},
      {{"--script", "-", "--to-dialect", "mysql8"}, "--to-dialect writes the script without a destination: leave out --to"},
      {{"--from", "postgresql://h/db", "--script", "-", "--to-dialect", "oracle"}, "\"oracle\" is not one of mariadb, mysql8"},
      {{"--from"}, "--from: 1 required URI missing"},
      {{"--jobs"}, "--jobs: 1 required N missing"},
      {{"--jobs", "0"}, "not a number from 1 to 64"},
      {{"--jobs", "2x"}, "not a number from 1 to 64"},
      {{"--jobs", "65"}, "not a number from 1 to 64"},
      {{"--mode", "replace"}, "\"replace\" is not one of create, drop, empty, add-columns"},
      {{"--indexes", "later"}, "is not one of apply, script, none"},
      {{"--tables", "a,,b"}, "empty pattern"},
      {{"--no-data=1"}, "--no-data takes no value"},
      {{"--verify=yes"}, "--verify takes no value"},
      {{"--password", "x"}, "unknown option \"--password\"\n"},
      {{"-j", "2"}, "unexpected argument \"-j\""},
      {{"extra"}, "unexpected argument \"extra\""},
      // A typo names the option it most likely meant.
      {{"--jbos", "2"}, "unknown option \"--jbos\"; did you mean --jobs?"},
      {{"--job=2"}, "unknown option \"--job\"; did you mean --jobs?"},
      {{"--verfy"}, "did you mean --verify?"},
      {{"--verify-onyl"}, "did you mean --verify-only?"},
      {{"--to-pass", "f"}, "did you mean --to-password-file?"},
      {{"-jobs", "2"}, "unexpected argument \"-jobs\"; did you mean --jobs?"},
      {{"--schemata", "s"}, "did you mean --schema?"},
      {{"--verify", "--verify-only"}, "choose one"},
      {{"--verify", "--script", "out.sql"}, "--verify cannot be used with --script"},
      {{"--verify-only", "--script=out.sql"}, "--verify-only cannot be used with --script"},
      // Contradictions: what one option asks for, the other takes away.
      {{"--verify", "--no-data"}, "--verify compares the rows --no-data leaves out"},
      {{"--verify-only", "--mode", "drop"}, "--verify-only converts nothing"},
      {{"--check", "--verify"}, "--check and --verify: choose one"},
      {{"--strict"}, "--strict goes with --check"},
      {{"-q", "-v"}, "--quiet and --verbose: choose one"},
      {{"--follow", "--cutover"}, "--follow and --cutover: choose one"},
      {{"--follow", "--verify"}, "--follow cannot be used with --verify"},
      {{"--cutover", "--unfence"}, "--cutover and --unfence: choose one"},
      {{"--unfence", "--verify"}, "--unfence only lifts a fence"},
      // A live move's option given to a step that would ignore it, or to none.
      {{"--slot", "s"}, "--slot goes with --follow, --cutover, --reverse, --fallback, --abandon, --unfence or --status\n"},
      {{"--check", "--reverse", "--slot", "s"}, "--slot goes with"},
      {{"--check", "--publication", "p"}, "--publication goes with --follow (and --check --follow) or --cutover\n"},
      {{"--abandon", "--publication", "p"}, "--publication goes with"},
      {{"--status", "--wal-warn", "2GB"}, "--wal-warn goes with --follow or --cutover\n"},
      {{"--reverse", "--wal-warn", "2GB"}, "--wal-warn goes with"},
      {{"--follow", "--wal-warn", "5XB"}, "--wal-warn: \"5XB\" is not a size"},
      {{"--retry-for", "5m"}, "--retry-for goes with --follow, --cutover, --reverse or --fallback\n"},
      {{"--abandon", "--retry-for", "5m"}, "--retry-for goes with"},
      {{"--status", "--retry-for", "5m"}, "--retry-for goes with"},
      {{"--follow", "--retry-for", "5 m"}, "--retry-for: \"5 m\" is not a duration"},
      {{"--follow", "--retry-for", "-1s"}, "is not a duration"},
      {{"--follow", "--retry-for", "1d"}, "is not a duration"},
      {{"--follow", "--retry-for", "169h"}, "is not a duration of at most a week"},
      {{"--cutover", "--retry-for", "99999999999999999999"}, "is not a duration"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    // A row that starts with `--from` or `--to` is run as it stands; other rows get both addresses
    // in front. So `--jobs 0` is refused for its number, while a lone `--from` is still the last
    // argument and lacks its value. The row starting with `--script` relies on this too: it is
    // refused because a `--to` was put in front.
    if (c.args.front() != "--to" && c.args.front() != "--from") args.insert(args.begin(), kAddresses.begin(), kAddresses.end());
    try {
      parseOptions(args);
      // Reached when nothing was thrown. An exception of another type is not caught below and
      // fails the test by itself.
      ADD_FAILURE() << c.args.front() << " was accepted";
    } catch (const UsageError& e) {
      // A part ending in a line end is the whole message's end: no suggestion follows.
      EXPECT_NE((std::string(e.what()) + "\n").find(c.messagePart), std::string::npos) << e.what();
    }
  }
}

// The program itself: what each command line prints where, and its exit status.
TEST(CliCommandLine, AnswersEachFormOnTheRightStream) {
  const std::string missing = ::testing::TempDir() + "qb_cli_no_such.conf";
  // Status 0 goes with text on standard output and 2 with text on standard error; no row expects
  // text on both.
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* outPart;  // empty: nothing on standard output
    std::string errPart;  // empty: nothing on standard error
  } cases[] = {
      {{}, 2, "", "Usage: quillbridge-cli --from postgresql://"},
      {{"--help"}, 0, "Usage: quillbridge-cli --from postgresql://", ""},
      {{"-h"}, 0, "\n  --jobs N ", ""},
      {{"--version"}, 0, "quillbridge-cli ", ""},
      {{"-V"}, 0, "quillbridge-cli ", ""},
      {{"--from", "postgresql://h/db", "--to", "mysql://h/db", "--jbos", "2"}, 2, "",
       "quillbridge-cli: unknown option \"--jbos\"; did you mean --jobs?\nTry \"quillbridge-cli --help\""},
      {{"--to", "mysql://h/db"}, 2, "", "quillbridge-cli: --from is required\n"},
      {{"--from", "postgresql://h/db", "--to"}, 2, "", "--to: 1 required URI missing"},
      {{"--from", "postgresql://h/db", "--to", "mysql://h/db", "--jobs", "many"}, 2, "",
       "--jobs: \"many\" is not a number from 1 to 64"},
      {{"--from", "postgresql://h/db", "--to", "mysql://h/db", "--indexes=later"}, 2, "",
       "--indexes: \"later\" is not one of apply, script, none"},
      {{"--config", missing}, 2, "", "--config: "},
      // Read before either server is reached.
      {{"--from", "postgresql://h/db", "--to", "mysql://h/db", "--to-defaults-file", missing}, 2, "",
       "quillbridge-cli: --to-defaults-file: cannot read " + missing + ": No such file or directory\n"},
      {{"--from", "postgresql://h/db", "--to", "mysql://h/db", "--no-password=yes"}, 2, "",
       "--no-password takes no value"},
      // Dashes without a name: a usage error, not an abort.
      {{"-"}, 2, "", "quillbridge-cli: unexpected argument \"-\"\nTry"},
      {{"--"}, 2, "", "quillbridge-cli: unknown option \"--\"\nTry"},
      {{"---"}, 2, "", "quillbridge-cli: unknown option \"---\"\nTry"},
      {{"--=x"}, 2, "", "quillbridge-cli: unknown option \"--\"\nTry"},
      {{"-h-"}, 2, "", "quillbridge-cli: unexpected argument \"-h-\"\nTry"},
      {{"-v-"}, 2, "", "quillbridge-cli: unexpected argument \"-v-\"\nTry"},
      {{"-qv-"}, 2, "", "quillbridge-cli: unexpected argument \"-qv-\"\nTry"},
      {{"--from", "postgresql://h/db", "--to", "mysql://h/db", "--", "-"}, 2, "", "quillbridge-cli: unknown option \"--\"\nTry"},
      // A control character in an argument is shown, not obeyed by the terminal.
      {{"--from", "postgresql://h/db", "--to", "mysql://h/db", "--jobs", "\x1b[2J"}, 2, "",
       "--jobs: \"\\x1b[2J\" is not a number"},
  };
  for (const Case& c : cases) {
    // `back()` on an empty vector is undefined, and the first row has no arguments.
    const std::string label = c.args.empty() ? "(none)" : c.args.back();
    const qb::test::CliOutcome run = qb::test::runCli(c.args);
    EXPECT_EQ(run.status, c.status) << label << "\n" << run.err;
    // An empty expectation is tested as an empty stream and not searched for: finding an empty
    // string succeeds in any text and would let stray output through.
    if (*c.outPart) {
      EXPECT_NE(run.out.find(c.outPart), std::string::npos) << label << "\n" << run.out;
    } else {
      EXPECT_EQ(run.out, "") << label;
    }
    if (!c.errPart.empty()) {
      EXPECT_NE(run.err.find(c.errPart), std::string::npos) << label << "\n" << run.err;
    } else {
      EXPECT_EQ(run.err, "") << label;
    }
  }
  // The version is one line.
  const std::string version = qb::test::runCli({"-V"}).out;
  EXPECT_EQ(std::count(version.begin(), version.end(), '\n'), 1) << version;
}

// Splits at white space, so line breaks and indentation drop out and two layouts of the same text
// give the same list.
std::vector<std::string> wordsOf(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// Help laid out at the width COLUMNS says (a terminal's, else 80): every line within it, no word
// lost or cut to fit; with no arguments, the usage line and where help is.
TEST(CliCommandLine, HelpFitsTheWidthAndNoArgumentsGiveTheUsage) {
  const std::string wide = qb::test::runCli({"--help"}, {{"COLUMNS", "400"}}).out;
  for (const size_t columns : {80, 100, 64}) {
    const qb::test::CliOutcome help = qb::test::runCli({"--help"}, {{"COLUMNS", std::to_string(columns)}});
    EXPECT_EQ(help.status, 0);
    std::istringstream lines(help.out);
    // Strictly less: at 80 columns the longest line may have 79 bytes, which leaves the last
    // column free.
    for (std::string line; std::getline(lines, line);) EXPECT_LT(line.size(), columns) << line;
    // Catches a word dropped at a line break or split in two, as either changes the list.
    EXPECT_EQ(wordsOf(help.out), wordsOf(wide)) << columns;
    // The descriptions start in the same column at all three widths; the width changes where they
    // wrap.
    EXPECT_NE(help.out.find("\n  --jobs N                 convert N tables"), std::string::npos) << help.out;
  }
  // Not a terminal and no COLUMNS: 80.
  const std::string unset = qb::test::runCli({"--help"}, {{"COLUMNS", std::nullopt}}).out;
  EXPECT_EQ(unset, qb::test::runCli({"--help"}, {{"COLUMNS", "80"}}).out);

  // COLUMNS is set so that the usage breaks at a known place, since standard error is compared
  // whole.
  const qb::test::CliOutcome none = qb::test::runCli({}, {{"COLUMNS", "80"}});
  EXPECT_EQ(none.status, 2);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err,
            "Usage: quillbridge-cli --from postgresql://USER@HOST:PORT/DB\n"
            "                       --to mysql://USER@HOST:PORT/DB [OPTION]...\n"
            "Try \"quillbridge-cli --help\" for more information.\n");
}

// Gives each test a path for `--config`. The process id is part of the name, so test processes
// running side by side do not share a file; the tests of one process run in turn and can reuse it.
class CliConfigFile : public ::testing::Test {
 protected:
  // Replaces the whole content. The stream is a temporary that is closed at the end of the
  // statement, so the text is written out before the parser opens the file.
  void write(const std::string& text) { std::ofstream(path_, std::ios::trunc) << text; }
  // Runs after a failed test too. A file that was not written does no harm, as the result of the
  // removal is ignored.
  void TearDown() override { std::remove(path_.c_str()); }
  const std::string path_ = ::testing::TempDir() + "qb_cli_config_" + std::to_string(::getpid()) + ".conf";
};

TEST_F(CliConfigFile, EveryLongOptionCanComeFromTheFileAndTheCommandLineWins) {
  write(R"(# a rehearsal
from = "postgresql://h/db"
to = "mysql://h/db"
schema = "sales"
tables = "a*,b?"
exclude = ["*_old", "tmp*"]
mode = "drop"
no-data = true
indexes = "script"
jobs = 3
report = "r.json"
quiet = true
cast = ["guids.legacy=uuid-dashed", "posts.tags=json"]
)");
  // No address is given on the command line, so `from` and `to` can come from the file alone. A
  // list may be one string with commas, as `tables`, or an array, as `exclude`.
  const Options file = parseOptions({"--config", path_});
  EXPECT_EQ(file.from, "postgresql://h/db");
  EXPECT_EQ(file.schema, "sales");
  EXPECT_EQ(file.tables, (std::vector<std::string>{"a*", "b?"}));
  EXPECT_EQ(file.exclude, (std::vector<std::string>{"*_old", "tmp*"}));
  EXPECT_EQ(file.mode, Mode::Drop);
  EXPECT_FALSE(file.data);
  EXPECT_EQ(file.indexes, Disposition::Script);
  EXPECT_EQ(file.constraints, Disposition::Apply);
  EXPECT_EQ(file.jobs, 3);
  EXPECT_EQ(file.report, "r.json");
  EXPECT_EQ(file.verbosity, Verbosity::Quiet);
  ASSERT_EQ(file.conventions.casts.size(), 2u);
  // `guids.legacy=uuid-dashed` splits at the dot and at the equals sign; joined with bars, the
  // three parts are checked at once.
  EXPECT_EQ(file.conventions.casts[0].table + "|" + file.conventions.casts[0].column + "|" + file.conventions.casts[0].form,
            "guids|legacy|uuid-dashed");
  EXPECT_EQ(file.conventions.casts[1].form, "json");

  // `--jobs` stands before `--config`, the other two after it: the command line wins in either
  // place. A list is replaced and not added to, so `--tables c` leaves `c` alone, without the
  // file's `a*` and `b?`.
  const Options both = parseOptions({"--jobs", "2", "--config=" + path_, "--tables", "c", "--mode=empty"});
  EXPECT_EQ(both.jobs, 2);
  EXPECT_EQ(both.tables, (std::vector<std::string>{"c"}));
  EXPECT_EQ(both.mode, Mode::Empty);
  EXPECT_EQ(both.indexes, Disposition::Script);     // the file's own choice
  EXPECT_EQ(both.constraints, Disposition::Apply);  // the default, whatever the mode
  EXPECT_EQ(both.schema, "sales");
}

TEST_F(CliConfigFile, RefusesWhatTheCommandLineWouldAndNamesTheFile) {
  // An unknown key is named as the file spells it, without dashes, while a bad value is reported
  // under the option's name with dashes, as on the command line. `verify` with `no-data` gets the
  // same message as the two flags do.
  const std::pair<std::string, std::string> cases[] = {
      {"jbos = 2", "--config: unknown option \"jbos\"; did you mean jobs?"},
      {"password = \"x\"", "--config: unknown option \"password\"\n"},
      {"jobs = 0", "--jobs: \"0\" is not a number from 1 to 64"},
      {"mode = \"replace\"", "is not one of create, drop, empty, add-columns"},
      {"tables = \"a,,b\"", "empty pattern"},
      {"cast = \"legacy=uuid-hex\"", "--cast: \"legacy=uuid-hex\" is not TABLE.COLUMN=FORM"},
      {"cast = \"t.c=hexuuid\"", "--cast: \"hexuuid\" is no form; the forms: uuid-dashed, uuid-hex, interval-text, "
                                 "interval-microseconds, interval-datetime, json, text"},
      {"help = true", "--config: \"help\" cannot be set in a file"},
      {"[run]\njobs = 2", "--config: sections are not read: [run]"},
      {"verify = true\nno-data = true", "--verify compares the rows --no-data leaves out"},
  };
  for (const auto& [text, messagePart] : cases) {
    write(text);
    try {
      // The addresses are given here, so the file's text is the one thing left to refuse.
      parseOptions({"--config", path_, "--from", "postgresql://h/db", "--to", "mysql://h/db"});
      ADD_FAILURE() << text << " was accepted";
    } catch (const UsageError& e) {
      EXPECT_NE((std::string(e.what()) + "\n").find(messagePart), std::string::npos) << text << ": " << e.what();
    }
  }
  try {
    parseOptions({"--config", path_ + ".missing"});
    ADD_FAILURE() << "a missing file was accepted";
  } catch (const UsageError& e) {
    EXPECT_NE(std::string(e.what()).find(path_ + ".missing"), std::string::npos) << e.what();
  }
}

TEST(CliPatterns, SelectTablesByShellPatterns) {
  // The names are chosen for the edges: `Order` beside `orders` for case and whole-name matching,
  // `a*b` for an escaped star, and `x/y` to show that a star matches a slash too.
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
  // No include pattern means all names, and an exclude wins over an include: `orders*` takes
  // `orders` and `orders_old`, and `*_old` removes the second.
  for (const Case& c : cases) EXPECT_EQ(selectTables(names, c.include, c.exclude), c.chosen);
}

// A pattern that matches no table is named, with the table it most likely meant.
TEST(CliPatterns, APatternMatchingNothingIsNamedWithTheNearName) {
  // Case counts for a match but not for a suggestion: `customer` misses `Customer` and is then
  // pointed to it. `prodcut`, two letters swapped, is near enough to `product`, while `invoices`
  // is near to none of the four and gets no suggestion.
  const std::vector<std::string> names = {"orders", "Customer", "product", "order_lines"};
  struct Case {
    std::vector<std::string> patterns;
    std::string said;
  } cases[] = {
      {{"orders", "prod*"}, ""},
      {{"orders", "customer", "product"}, "--tables: \"customer\" matches no source table (did you mean \"Customer\"?)"},
      {{"CUST*"}, "--tables: \"CUST*\" matches no source table (did you mean \"Customer\"?)"},
      {{"prodcut"}, "--tables: \"prodcut\" matches no source table (did you mean \"product\"?)"},
      {{"invoices"}, "--tables: \"invoices\" matches no source table"},
      {{"customer", "x*"},
       "--tables: \"customer\" matches no source table (did you mean \"Customer\"?); --tables: \"x*\" matches no "
       "source table"},
  };
  // An empty string means that each pattern matched something. Several misses come back in one
  // string, joined by a semicolon in the order of the patterns, so the user sees them together.
  for (const Case& c : cases) EXPECT_EQ(unmatchedPatterns("--tables", c.patterns, names), c.said);
}

TEST(CliOptions, TimeoutIsWholeSecondsWithZeroForNone) {
  EXPECT_EQ(parse({}).timeout, 600);
  EXPECT_EQ(parse({"--timeout", "0"}).timeout, 0);
  EXPECT_EQ(parse({"--timeout=2"}).timeout, 2);
  // Unlike `--retry-for`, this option takes no unit, so `2s` is refused. 86401 is one more than
  // the 86400 seconds of a day.
  for (const char* refused : {"-1", "2s", "", "86401"}) {
    std::vector<std::string> args(kAddresses.begin(), kAddresses.end());
    // Joined with an equals sign, so that `-1` and the empty string arrive as this option's value
    // and are judged as such.
    args.push_back(std::string("--timeout=") + refused);
    try {
      parseOptions(args);
      ADD_FAILURE() << refused << " was accepted";
    } catch (const UsageError& e) {
      // rfind with position 0 can match at the start alone, so the message must begin with the
      // option's name.
      EXPECT_EQ(std::string(e.what()).rfind("--timeout: ", 0), 0u) << e.what();
    }
  }
}

}  // namespace
}  // namespace qb::cli
