/*
 * Turns the command line, and the config file it may name, into one Options value or a UsageError
 * that says what is wrong. describe() binds the options to a Raw, where choices and numbers stay
 * text; parseOptions() runs the parser, converts that text, checks what concerns several options
 * together and has commandOf() settle on a single Command. The name tables serve checking,
 * conversion and printing alike. readCommandLine() wraps this for the program and answers help,
 * version and usage errors itself, while helpText() describes the same options on a parser of its
 * own.
 */
#include "cli/options.h"

#include <unistd.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>

#include "cli/nearest_name.h"
#include "cli/terminal_text.h"
#include "cli/text_layout.h"
#include "cli/usage_error.h"
#include "convert/conventions.h"
#include "db/pg.h"

namespace qb::cli {

namespace {

constexpr const char* kProgram = "quillbridge-cli";

// One spelling of a choice and its enum value. The value is kept as an int so that the same three
// templates can search the table of every enum; whoever looks a name up casts the result back to
// the enum the table was built from.
struct Named {
  const char* name;
  int value;
};

constexpr Named kModes[] = {{"create", static_cast<int>(Mode::Create)},
                            {"drop", static_cast<int>(Mode::Drop)},
                            {"empty", static_cast<int>(Mode::Empty)},
                            {"add-columns", static_cast<int>(Mode::AddColumns)}};
constexpr Named kConventions[] = {{"portable", static_cast<int>(Mapping::Portable)},
                                  {"django", static_cast<int>(Mapping::Django)},
                                  {"rails", static_cast<int>(Mapping::Rails)},
                                  {"sqlalchemy", static_cast<int>(Mapping::SqlAlchemy)}};
constexpr Named kIndexNames[] = {{"source", static_cast<int>(NameRule::Source)},
                                 {"prefixed", static_cast<int>(NameRule::Prefixed)}};
constexpr Named kSpellings[] = {{"source", static_cast<int>(Spelling::Source)},
                                {"normalized", static_cast<int>(Spelling::Normalized)}};
// Only the names are used: parseOptions compares the text with "json" itself, so the numbers here
// reach no one.
constexpr Named kLogFormats[] = {{"text", 0}, {"json", 1}};
constexpr Named kDispositions[] = {{"apply", static_cast<int>(Disposition::Apply)},
                                   {"script", static_cast<int>(Disposition::Script)},
                                   {"none", static_cast<int>(Disposition::None)}};

// The match is exact, so "Drop" is not "drop". parseOptions dereferences the result without a
// test, which holds only because oneOf() has passed the same text against the same table during
// the parse.
template <size_t N>
std::optional<int> lookUp(const Named (&table)[N], const std::string& value) {
  for (const Named& n : table)
    if (value == n.name) return n.value;
  return std::nullopt;
}

template <size_t N>
std::string namesOf(const Named (&table)[N]) {
  std::string names;
  for (const Named& n : table) names += (names.empty() ? "" : ", ") + std::string(n.name);
  return names;
}

// The way back from a value to its spelling. A value without an entry gives "?" rather than a null
// pointer, so the result can be printed as it is; it points at a string literal and stays valid
// for the whole program.
template <size_t N>
const char* nameOf(const Named (&table)[N], int value) {
  for (const Named& n : table)
    if (n.value == value) return n.name;
  return "?";
}

// Checks run by the parser on every value, from the command line and the config file alike; the
// parser puts the option's name before the text.
template <size_t N>
CLI::Validator oneOf(const Named (&table)[N]) {
  // The lambda keeps a reference to the table, so the table must outlive the parser; those passed
  // in are constants at namespace scope. To CLI11 an empty string means the value passed, and
  // anything else is the error's text.
  return CLI::Validator(
      [&table](std::string& value) {
        // What is tested is whether there is an entry, not the number in it: "text" stands for 0
        // and is still a match.
        return lookUp(table, value) ? std::string() : "\"" + value + "\" is not one of " + namesOf(table);
      },
      "");
}

// from_chars stops at the first character that does not fit the number, so the end is compared as
// well: "4x" reads as 4 but is refused. "", "+4", "0" and "65" give nothing either.
std::optional<int> jobCount(const std::string& value) {
  int n = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  if (ec != std::errc() || end != value.data() + value.size() || n < 1 || n > 64) return std::nullopt;
  return n;
}

// Uses the same function that later converts the value, so a text that passes here is certain to
// give a number in parseOptions.
const CLI::Validator kJobCount(
    [](std::string& value) {
      return jobCount(value) ? std::string() : "\"" + value + "\" is not a number from 1 to 64";
    },
    "");

// Empty pieces are kept: "a,,b" gives "a", "" and "b", and an empty value gives one empty piece.
// kPatterns depends on this to notice a stray comma.
std::vector<std::string> splitPatterns(const std::string& value) {
  std::vector<std::string> patterns;
  size_t start = 0;
  for (;;) {
    const size_t comma = value.find(',', start);
    // For the last piece comma is npos, and npos - start is more than the characters left, so
    // substr takes the rest of the value.
    patterns.push_back(value.substr(start, comma - start));
    if (comma == std::string::npos) return patterns;
    start = comma + 1;
  }
}

// Only checks; the value stays one text and parseOptions splits it again. An empty pattern is
// refused here so that none reaches Options.
const CLI::Validator kPatterns(
    [](std::string& value) {
      const std::vector<std::string> patterns = splitPatterns(value);
      const bool empty = std::any_of(patterns.begin(), patterns.end(), [](const auto& p) { return p.empty(); });
      return empty ? "empty pattern in \"" + value + "\"" : std::string();
    },
    "");

// Long names the command line knows, without their dashes.
std::vector<std::string> longNames(const CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::Option* option : app.get_options())
    for (const std::string& name : option->get_lnames()) names.push_back(name);
  return names;
}

// The end of an error message: the nearest known name as a question, or nothing when nearestName
// finds none. The prefix is "--" for the command line and empty for the config file, where names
// stand without dashes.
std::string didYouMean(const std::string& word, const std::vector<std::string>& names, const char* prefix) {
  const std::optional<std::string> nearest = nearestName(word, names);
  return nearest ? "; did you mean " + std::string(prefix) + *nearest + "?" : "";
}

// The config file's reader, refusing a name that is no option the file may set rather than
// passing over it: a mistyped line would otherwise be silently left out of the run.
class CheckedConfig final : public CLI::ConfigTOML {
 public:
  // Both lists hold names without dashes, as the file writes them. The first decides what is
  // accepted; the second only tells a known option that a file may not set from one that does not
  // exist, so that the message fits.
  CheckedConfig(std::vector<std::string> settable, std::vector<std::string> all)
      : settable_(std::move(settable)), all_(std::move(all)) {}

  std::vector<CLI::ConfigItem> from_config(std::istream& input) const override {
    // The base class does the reading, and the items are returned unchanged. A UsageError thrown
    // below passes through the handlers in parseOptions, which take CLI11's own errors only, and
    // so keeps its text.
    std::vector<CLI::ConfigItem> items = CLI::ConfigTOML::from_config(input);
    for (const CLI::ConfigItem& item : items) {
      // Tested before the name, so that a known option under a section heading is refused too.
      if (!item.parents.empty()) throw UsageError("--config: sections are not read: [" + item.parents.front() + "]");
      if (std::find(settable_.begin(), settable_.end(), item.name) != settable_.end()) continue;
      // "help", "version" and "config" end up here: describe() leaves them out of the settable
      // names, yet they are options of the command line.
      if (std::find(all_.begin(), all_.end(), item.name) != all_.end())
        throw UsageError("--config: \"" + item.name + "\" cannot be set in a file");
      throw UsageError("--config: unknown option \"" + item.name + "\"" + didYouMean(item.name, settable_, ""));
    }
    return items;
  }

 private:
  std::vector<std::string> settable_;
  std::vector<std::string> all_;
};

// The headings of --help. They also act as keys: HelpFormatter finds the note of a group by
// comparing its heading with these texts.
constexpr const char* kConnections = "Connections";
constexpr const char* kWhat = "What to move";
constexpr const char* kHow = "How";
constexpr const char* kBefore = "Before a run";
constexpr const char* kVerification = "Verification";
constexpr const char* kLive = "Live moves";
constexpr const char* kGeneral = "Output and this program";

// "512MB", "2GB", "1048576": a size in bytes, binary multiples.
// A week: longer is no retry but a wait for someone to look.
constexpr int64_t kLongestRetry = 7 * 24 * 3600;

// Takes a whole number directly followed by an upper-case unit or by none: "2GB" is 2 << 30 =
// 2147483648. "1.5GB", "2gb" and "2 GB" give nothing, because what follows the digits has to equal
// a unit's name.
std::optional<int64_t> byteSize(const std::string& text) {
  // The second value is a shift, not a factor: 10 for "KB" means 1024 bytes. "K" and "KB" mean the
  // same.
  static constexpr std::pair<const char*, int> kUnits[] = {{"", 0}, {"B", 0}, {"KB", 10}, {"K", 10}, {"MB", 20},
                                                           {"M", 20}, {"GB", 30}, {"G", 30}, {"TB", 40}, {"T", 40}};
  int64_t number = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  // from_chars accepts a minus sign, hence the test for a negative number. The test of the end
  // refuses a text that has a unit but no digits.
  if (ec != std::errc() || end == text.data() || number < 0) return std::nullopt;
  const std::string unit(end, text.data() + text.size());
  for (const auto& [name, shift] : kUnits)
    if (unit == name) {
      // Compared before the shift, which could otherwise lose the upper bits. For "TB" the limit
      // is INT64_MAX >> 40 = 8388607, so "8388607TB" is taken and "8388608TB", which would be 2 to
      // the 63rd, is not.
      if (number > (INT64_MAX >> shift)) return std::nullopt;
      return number << shift;
    }
  return std::nullopt;
}

// "90s", "5m", "1h", or seconds alone; nothing for anything else.
std::optional<std::chrono::seconds> duration(const std::string& text) {
  // Here the second value is a factor in seconds. Each one divides kLongestRetry evenly, so the
  // limit below is exact for every unit.
  static constexpr std::pair<const char*, int64_t> kUnits[] = {{"", 1}, {"s", 1}, {"m", 60}, {"min", 60}, {"h", 3600}};
  int64_t number = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (ec != std::errc() || end == text.data() || number < 0) return std::nullopt;
  const std::string unit(end, text.data() + text.size());
  for (const auto& [name, scale] : kUnits)
    if (unit == name) {
      // The limit is divided rather than the number multiplied, so a huge number cannot overflow
      // before it is refused. For hours the limit is 604800 / 3600 = 168: "168h" is taken, "169h"
      // is not.
      if (number > kLongestRetry / scale) return std::nullopt;
      return std::chrono::seconds(number * scale);
    }
  return std::nullopt;
}

// A group's heading may say more than its name.
constexpr std::pair<const char*, const char*> kGroupNotes[] = {
    {kConnections, "addresses are percent-encoded URIs and never hold a password"},
    {kVerification,
     "each server computes the row count, every column's NULLs and a fingerprint of the rows, and "
     "where they differ one of every column; no rows are read to this machine"},
};

// The usage line's parts, each kept whole on a line.
constexpr const char* kUsage[] = {"--from postgresql://USER@HOST:PORT/DB", "--to mysql://USER@HOST:PORT/DB", "[OPTION]..."};
// Where the options' texts start.
constexpr size_t kTextColumn = 27;

// The usage line, wrapped to `columns` with its parts under the first.
std::string usageText(size_t columns) {
  // At 80 columns this gives two lines. The head takes 22 columns, and the --from part ends at 22
  // + 1 + 37 = 60. The --to part would end at 91, past 79, so it moves to a new line and ends at
  // 53, where "[OPTION]..." still fits, ending at 65.
  const std::string head = "Usage: " + std::string(kProgram);
  std::string text = head;
  size_t column = textColumns(head);
  for (const char* part : kUsage) {
    const size_t w = textColumns(part);
    // The first test holds only once a part stands on the line. Without it a part too wide for any
    // line would leave the program's name, or an indent, alone on a line before it. The last
    // column is kept free, hence columns - 1.
    if (column > textColumns(head) && column + 1 + w > columns - 1) {
      text += "\n" + std::string(textColumns(head), ' ');
      column = textColumns(head);
    }
    text += " " + std::string(part);
    column += 1 + w;
  }
  return text + "\n";
}

// --help as the GNU tools lay it out, which is also what help2man reads: the usage line first,
// "-h, --help" with a blank after the comma, every line within the width (the last column kept
// free: a terminal would wrap there).
class HelpFormatter final : public CLI::Formatter {
 public:
  explicit HelpFormatter(size_t columns) : columns_(columns) {}

  // What CLI11 passes in is ignored: the usage text depends on the width alone, and
  // readCommandLine prints the same text when there are no arguments.
  std::string make_usage(const CLI::App*, std::string) const override { return usageText(columns_); }
  std::string make_description(const CLI::App* app) const override { return wrapped(app->get_description()); }
  std::string make_footer(const CLI::App* app) const override { return wrapped(app->get_footer()); }
  std::string make_option_name(const CLI::Option* option, bool) const override {
    std::string names;
    // Short names come before long ones, whichever way round an option declares them, and the
    // first name gets no comma.
    for (const std::string& s : option->get_snames()) names += (names.empty() ? "-" : ", -") + s;
    for (const std::string& l : option->get_lnames()) names += (names.empty() ? "--" : ", --") + l;
    return names;
  }
  std::string make_option(const CLI::Option* option, bool positional) const override {
    // The blank at the end counts as part of the head, so at least one blank parts the names from
    // the text even where the head reaches right up to the text's column.
    const std::string head = "  " + make_option_name(option, positional) + make_option_opts(option) + " ";
    // hangingText reads line ends as spaces and wraps anew, so the line breaks within the texts in
    // describe() have no effect on what is printed.
    return hangingText(head, make_option_desc(option), kTextColumn, columns_ - 1);
  }
  std::string make_group(std::string group, bool positional, std::vector<const CLI::Option*> options) const override {
    // The heading is passed as a copy, not moved, because the loop below still compares it with
    // the names that have a note.
    std::string text = CLI::Formatter::make_group(group, positional, std::move(options));
    // The note goes in right after the first ":\n", which ends the heading CLI11 writes, and so
    // stands above the group's first option. Groups without an entry in kGroupNotes keep the text
    // as it is.
    for (const auto& [name, note] : kGroupNotes)
      if (group == name) text.insert(text.find(":\n") + 2, hangingText("  (", std::string(note) + ")", 3, columns_ - 1) + "\n");
    return text;
  }
  // --tables and --exclude take one value each time, however often they are given: no "...".
  std::string make_option_opts(const CLI::Option* option) const override {
    std::string text = CLI::Formatter::make_option_opts(option);
    if (text.ends_with(" ...")) text.resize(text.size() - 4);
    return text;
  }
  std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override {
    // Puts the parts together in a fixed order from the overrides above. The loop below searches
    // from the start again after each erased character, so a run of four line feeds shrinks to two
    // just as a run of three does.
    std::string text = make_usage(app, name) + make_description(app) + make_groups(app, mode) + "\n" + make_footer(app);
    // One blank line between groups, where CLI11 puts two.
    for (size_t at; (at = text.find("\n\n\n")) != std::string::npos;) text.erase(at, 1);
    return text;
  }

 private:
  // An empty text stays empty instead of being laid out, so a missing description or footer adds
  // nothing to the help.
  std::string wrapped(const std::string& text) const {
    return text.empty() ? text : hangingText("", text, 0, columns_ - 1);
  }

  size_t columns_;
};

// Built from castForms() each time, for the help of --cast and for its error message, so both name
// the forms that columnCast accepts.
std::string castFormList() {
  std::string list;
  for (const CastForm& f : castForms()) list += (list.empty() ? "" : ", ") + std::string(f.name);
  return list;
}

// "TABLE.COLUMN=FORM": the table's name ends at the first dot, the column's at the last "=".
ColumnCast columnCast(const std::string& value) {
  // Cutting at the first dot and the last "=" lets a column's name hold both characters:
  // "orders.unit.price=F" gives the table "orders", the column "unit.price" and the form "F". A
  // table whose name holds a dot cannot be written this way.
  const size_t eq = value.rfind('='), dot = value.find('.');
  const std::string form = eq == std::string::npos ? "" : value.substr(eq + 1);
  // Beyond a missing "=" or dot this refuses empty names: ".c=F" has its dot at 0, and in "t.=F"
  // nothing stands between the dot and the "=". "t=F.x" fails the last test too, as its dot comes
  // after the "=".
  if (eq == std::string::npos || dot == std::string::npos || dot == 0 || dot + 1 >= eq)
    throw UsageError("--cast: \"" + value + "\" is not TABLE.COLUMN=FORM");
  const auto& forms = castForms();
  // The form is compared exactly, and the error lists the valid ones. Whether the table and column
  // exist cannot be told here, where only the text is known.
  if (std::none_of(forms.begin(), forms.end(), [&](const CastForm& f) { return form == f.name; }))
    throw UsageError("--cast: \"" + form + "\" is no form; the forms: " + castFormList());
  return {value.substr(0, dot), value.substr(dot + 1, eq - dot - 1), form};
}

// The parser's own values before they become Options: choices and counts are taken as text and
// checked by the validators above, so that the config file gets the same checks and messages.
struct Raw {
  // Options that need no conversion are bound straight to this member. parseOptions starts its
  // result as a copy of it, so whatever the parser wrote here carries over.
  Options o;
  // One element for each time the option was given; the values of --tables and --exclude may still
  // hold several patterns with commas between them.
  std::vector<std::string> tables, exclude, casts;
  std::string schema, mode, indexes, constraints, jobs, snapshot, timeout, walWarn, conventions, indexNames, names, collation, retryFor;
  std::string toDialect, logFormat;
  bool noData = false, quiet = false;
  // Read only as zero or not zero, so giving -v twice asks for no more than giving it once.
  int verbose = 0;
  // The command's flags, read into one Command once parsed.
  bool check = false, verify = false, verifyOnly = false, follow = false, cutover = false, abandon = false,
       unfence = false, status = false, reverse = false, fallback = false;
};

// Declares the options on `app` and binds them to `r`. The parser writes through these references,
// so `r` has to live at least as long as `app` is used; both callers declare it first. The width
// matters to the help only, which is why parseOptions leaves it at its default.
void describe(CLI::App& app, Raw& r, size_t columns = 80) {
  app.name(kProgram);
  app.description("Converts PostgreSQL tables into a MySQL or MariaDB database.");
  app.footer(
      "Exit status: 0 every table converted (and, when verifying, every table equal), 1 some tables\n"
      "failed or differ (the others are done), 2 usage, connection or set-up error, 130 stopped by\n"
      "Ctrl-C.");
  app.formatter(std::make_shared<HelpFormatter>(columns));
  // -h is one more flag: help is answered after the parse, and the run's checks wait for it.
  app.set_help_flag();
  // Unknown arguments are collected and named with the option they most likely meant.
  app.allow_extras();
  // Has to stand before the first option: CLI11 copies these defaults into an option when it is
  // created. With it "--jobs 2 --jobs 4" means 4, where CLI11 would otherwise report an error. The
  // options that gather values ask for take_all() instead.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);

  app.add_option("--from", r.o.from,
                 "source; libpq parameters such as ?sslmode=require may follow. Its password\n"
                 "comes from PGPASSWORD, the password file (~/.pgpass), a service file, or a\n"
                 "prompt on a terminal when the server asks for one")
      ->type_name("URI")
      ->group(kConnections);
  app.add_option("--to", r.o.to,
                 "destination; its password comes from --to-password-file, MYSQL_PWD, the\n"
                 "option files' [client] (~/.my.cnf), or a prompt on a terminal")
      ->type_name("URI")
      ->group(kConnections);
  app.add_option("--to-password-file", r.o.toPasswordFile,
                 "first line of FILE; refused unless only its owner may read it (mode 600)")
      ->type_name("FILE")
      ->group(kConnections);
  app.add_option("--to-defaults-file", r.o.toDefaultsFile,
                 "read the destination's [client] options from FILE only, in place of\n"
                 "~/.my.cnf and the others; the address's host, port, user and database win")
      ->type_name("FILE")
      ->group(kConnections);
  app.add_flag("--no-password", r.o.noPassword, "never prompt for a password (for scripts): fail at once")
      ->group(kConnections);
  app.add_flag("--create-database", r.o.createDatabase,
               "create the destination database when it is not there (utf8mb4, with the\n"
               "collation the run's tables get); without it a missing one stops the run,\n"
               "naming the CREATE DATABASE to run")
      ->group(kConnections);

  app.add_option("--schema", r.schema, "tables of this source schema (default: the tables visible on the search path)")
      ->type_name("NAME")
      ->group(kWhat);
  // allow_extra_args(false) gives the option one value each time: in "--tables a b" the "b" is
  // left over and refused by refuseExtras, not taken as a second pattern. take_all() overrides the
  // take-last default, so that "--tables a --tables b" keeps both.
  app.add_option("--tables", r.tables, "only tables matching one of these shell patterns (comma-separated, repeatable)")
      ->type_name("PATTERNS")
      ->allow_extra_args(false)
      ->take_all()
      ->check(kPatterns)
      ->group(kWhat);
  app.add_option("--exclude", r.exclude, "leave out tables matching one of these patterns")
      ->type_name("PATTERNS")
      ->allow_extra_args(false)
      ->take_all()
      ->check(kPatterns)
      ->group(kWhat);

  app.add_option("--mode", r.mode,
                 "create (default): create each table; drop: drop and create it again;\n"
                 "empty: delete its rows and keep it; add-columns: add its columns to it")
      ->type_name("MODE")
      ->check(oneOf(kModes))
      ->group(kHow);
  app.add_flag("--no-data", r.noData, "tables only, no rows")->group(kHow);
  app.add_flag("--resume", r.o.resume,
               "finish a run that was stopped, killed or failed: keep each table it finished\n"
               "(as the destination's quillbridge_run_state records, the source table\n"
               "unchanged since), make again those it left running, then add the indexes\n"
               "and foreign keys still missing")
      ->group(kHow);
  app.add_option("--indexes", r.indexes,
                 "apply: create each table's indexes after its rows, in one statement\n"
                 "(with the table itself when it is created empty or with up to 1,000\n"
                 "rows); script: write them to standard output; none: leave them out.\n"
                 "Default: apply; a table that is there already (--mode empty,\n"
                 "add-columns, --resume) gets only those it lacks")
      ->type_name("WHAT")
      ->check(oneOf(kDispositions))
      ->group(kHow);
  app.add_option("--constraints", r.constraints,
                 "apply: create the foreign keys of the tables that converted once every\n"
                 "table is done; script: write them to standard output; none: leave them\n"
                 "out. Default as for --indexes")
      ->type_name("WHAT")
      ->check(oneOf(kDispositions))
      ->group(kHow);
  app.add_option("--conventions", r.conventions,
                 "what the application reads on the destination. portable (default): uuid as\n"
                 "char(36) ascii with dashes, json and jsonb as JSON, interval as its text,\n"
                 "identity keys as wide as the source's, the binary collation; django: as\n"
                 "portable, but uuid as char(32) of hex digits, interval as bigint\n"
                 "microseconds (one of months or years fails its row) and a case-insensitive\n"
                 "no-pad collation; rails: as portable, but unbounded varchar as\n"
                 "varchar(255) (a longer value fails its row) and no uuid default the\n"
                 "database makes; sqlalchemy: as portable, but uuid as char(32) of hex\n"
                 "digits and interval as a datetime from 1970-01-01")
      ->type_name("NAME")
      ->check(oneOf(kConventions))
      ->group(kHow);
  // There is no check on the value here: columnCast takes it apart after the parse and words its
  // own errors, beginning with "--cast:".
  app.add_option("--cast", r.casts,
                 "TABLE.COLUMN=FORM: the column's values in this form, whatever the\n"
                 "mapping (repeatable): " + castFormList())
      ->type_name("CAST")
      ->allow_extra_args(false)
      ->take_all()
      ->group(kHow);
  app.add_option("--index-names", r.indexNames,
                 "source (default): indexes and checks keep the source's names, with a\n"
                 "suffix where MySQL would take the name for another; prefixed:\n"
                 "<table>_<name>_ndx and <table>_<name>")
      ->type_name("RULE")
      ->check(oneOf(kIndexNames))
      ->group(kHow);
  app.add_option("--names", r.names,
                 "source (default): tables, columns and foreign keys keep their source\n"
                 "names, changed only where MySQL cannot hold one; normalized: lower case,\n"
                 "blanks as \"_\", foreign keys <table>_<name>, as the window names them")
      ->type_name("RULE")
      ->check(oneOf(kSpellings))
      ->group(kHow);
  // The check admits up to 64 ASCII letters, digits and underscores. That the name begins with
  // "utf8mb4_" is tested later, in parseOptions, which has a message of its own for it.
  app.add_option("--collation", r.collation,
                 "the utf8mb4 collation of the tables (default: the binary one; for django\n"
                 "utf8mb4_0900_ai_ci on MySQL 8, utf8mb4_unicode_ci on MariaDB)")
      ->type_name("NAME")
      ->check(CLI::Validator(
          [](std::string& value) {
            const bool word = !value.empty() && value.size() <= 64 &&
                              value.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") ==
                                  std::string::npos;
            return word ? std::string() : "\"" + value + "\" is not a collation name";
          },
          ""))
      ->group(kHow);
  app.add_option("--script", r.o.script,
                 "write every statement that would be sent to FILE (\"-\": standard output)\n"
                 "and touch nothing on the destination")
      ->type_name("FILE")
      ->group(kHow);
  // The check calls the same dialectNamed that parseOptions converts with, so a value that gets
  // through the parse also names a dialect there.
  app.add_option("--to-dialect", r.toDialect,
                 "with --script and without --to: write the script from the source alone, for a\n"
                 "destination of this dialect (mariadb or mysql8) at its defaults, said in the\n"
                 "script's header")
      ->type_name("DIALECT")
      ->check(CLI::Validator(
          [](std::string& value) {
            return dialectNamed(value) ? std::string() : "\"" + value + "\" is not one of mariadb, mysql8";
          },
          ""))
      ->group(kHow);
  app.add_option("--jobs", r.jobs, "convert N tables at a time, each job on its own pair of connections (default 1);\n"
                 "a table above 250,000 rows or 128 MiB is copied in ranges by all of them, each\n"
                 "range committed on its own: it is no longer all or nothing (dropped or emptied\n"
                 "when a range fails, its committed ranges kept for --resume when stopped)")
      ->type_name("N")
      ->check(kJobCount)
      ->group(kHow);
  app.add_option("--snapshot", r.snapshot,
                 "read every table at this snapshot (pg_export_snapshot() in a transaction\n"
                 "you keep open) in place of one the run exports itself, so that runs on\n"
                 "several machines read one moment")
      ->type_name("NAME")
      ->group(kHow);
  app.add_option("--report", r.o.report, "write a JSON record of the run to FILE")->type_name("FILE")->group(kHow);
  // Kept as text without a check here; parseOptions reads the number and refuses one out of range.
  app.add_option("--timeout", r.timeout,
                 "seconds a server may leave a command without a word before it fails\n"
                 "(default 600; 0: no limit). A long index build is silent too")
      ->type_name("SECONDS")
      ->group(kHow);

  app.add_flag("--check", r.check,
               "read the source and the destination's settings and tables, write\n"
               "nothing, and plan the run as it would go: list per table every value,\n"
               "name, key and index the conversion would refuse or change, with its\n"
               "column, how many rows and one example key, then the schemas' views,\n"
               "functions and sequences that are not converted. Each line says its\n"
               "severity: [fails] (the table, key or index would fail), [changes]\n"
               "(converted otherwise: a partial index made full, a check dropped),\n"
               "[stays behind] (not converted, listed: views, functions, triggers).\n"
               "Exit status 1 when anything would fail, 0 otherwise")
      ->group(kBefore);
  app.add_flag("--strict", r.o.strict, "with --check: exit status 1 also when something would change or stay behind")
      ->group(kBefore);

  app.add_flag("--verify", r.verify, "after the copy, compare each table that converted with its copy")
      ->group(kVerification);
  app.add_flag("--verify-only", r.verifyOnly, "compare the tables with an earlier copy: convert nothing, write nothing")
      ->group(kVerification);

  app.add_flag("--follow", r.follow,
               "after the copy, apply every change committed on the source, continuously,\n"
               "through a logical replication slot (Ctrl-C stops; run again to go on).\n"
               "Changes are applied in commit order by one session: --jobs applies to the copy only")
      ->group(kLive);
  app.add_flag("--cutover", r.cutover,
               "end the move: verify every followed table while the application still writes,\n"
               "then make the source refuse writes to them (a fence of triggers), apply the\n"
               "changes up to it, compare the rows changed since, set each counter from its\n"
               "sequence, drop the slot, the publication and the follow's state. Exit status 0\n"
               "when all are equal: the fence stays (the application writes to MySQL now);\n"
               "otherwise it is lifted")
      ->group(kLive);
  app.add_flag("--unfence", r.unfence,
               "lift the fence a --cutover left on the source tables of --slot: they take\n"
               "writes again (going back to the source). With --slot the destination is not\n"
               "opened")
      ->group(kLive);
  app.add_flag("--abandon", r.abandon,
               "give a live move up: drop its replication slot (which keeps WAL on the\n"
               "source), the publication it made and its state on the destination; the\n"
               "copied tables stay")
      ->group(kLive);
  app.add_flag("--reverse", r.reverse,
               "after --cutover: read the destination's binary log from where it stood at the\n"
               "cut-over and apply each committed transaction to the source tables, which stay\n"
               "fenced for the application (Ctrl-C stops; run again to go on). With --check:\n"
               "what the destination lacks for it")
      ->group(kLive);
  app.add_flag("--fallback", r.fallback,
               "go back to the source after --reverse: fence the moved tables on the\n"
               "destination (a trigger a write), apply its last transactions, compare every\n"
               "table, move each sequence past every id the destination handed out and lift\n"
               "the source's fence. Exit status 0 when all are equal")
      ->group(kLive);
  app.add_flag("--status", r.status,
               "say where the live move of --slot stands: its recorded phase, position and\n"
               "tables, its slot and fence on the source, and what running again does")
      ->group(kLive);
  app.add_option("--slot", r.o.slot, "the replication slot (default: quillbridge_ and the destination database)")
      ->type_name("NAME")
      ->group(kLive);
  app.add_option("--publication", r.o.publication,
                 "follow an existing publication in place of one made for the chosen tables;\n"
                 "it must publish every change of them (no row filter, no column list)")
      ->type_name("NAME")
      ->group(kLive);
  app.add_option("--wal-warn", r.walWarn, "warn when the slot keeps more WAL than this on the source (default 1GB)")
      ->type_name("SIZE")
      ->group(kLive);

  app.add_option("--retry-for", r.retryFor,
                 "reconnect to a server lost while following (a restart, a cut connection)\n"
                 "this long, resuming where the destination stands (default 5m; 0: never)")
      ->type_name("DURATION")
      ->group(kLive);

  // The empty default means that no file is looked for unless --config names one.
  app.set_config("--config", "",
                 "read long options from FILE, one \"name = value\" a line (name without\n"
                 "its dashes; true for a switch); the command line wins over the file")
      ->type_name("FILE")
      ->group(kGeneral);
  app.add_flag("-q,--quiet", r.quiet, "errors only on standard error: no progress and no summary")->group(kGeneral);
  app.add_flag("-v,--verbose", r.verbose, "more log lines: every table's start and end, also on a terminal,\n"
                                          "each statement sent with its time, and its rows every few seconds")
      ->group(kGeneral);
  app.add_option("--log-format", r.logFormat,
                 "text (default): lines for a person; json: one JSON object a line on standard\n"
                 "error (the run's start, each table's start, progress and end, warnings, the\n"
                 "summary), for a CI pipeline")
      ->type_name("FORMAT")
      ->check(oneOf(kLogFormats))
      ->group(kGeneral);
  // configurable(false) keeps this switch and the next out of the list gathered below, so
  // CheckedConfig refuses them in a file.
  app.add_flag("-h,--help", r.o.help, "show this text and exit")->configurable(false)->group(kGeneral);
  app.add_flag("-V,--version", r.o.version, "show the version and exit")->configurable(false)->group(kGeneral);

  // Gathered after the last option is declared, as is the list from longNames(): an option added
  // further down would be missing from both, and a config file that sets it would be told the
  // option is unknown. --config itself is left out, so a file cannot name another file.
  std::vector<std::string> configurable;
  for (const CLI::Option* option : app.get_options())
    if (option->get_configurable() && option != app.get_config_ptr())
      for (const std::string& name : option->get_lnames()) configurable.push_back(name);
  app.config_formatter(std::make_shared<CheckedConfig>(configurable, longNames(app)));
}

// "--no-data=1" would otherwise read as a value for the switch; the old spelling refused it.
void refuseSwitchValues(const CLI::App& app, const std::vector<std::string>& args) {
  // Runs on the raw arguments, before the parser has separated names from values. For
  // "--no-data=1" the name "--no-data" is looked up; "--jobs=4" passes, because --jobs takes a
  // value.
  for (const std::string& arg : args) {
    if (!arg.starts_with("--")) continue;
    const size_t eq = arg.find('=');
    if (eq == std::string::npos) continue;
    // An unknown name gives null and is passed over here; refuseExtras reports it after the parse,
    // with a hint. An expected maximum of 0 marks an option that takes no value.
    const CLI::Option* option = app.get_option_no_throw(arg.substr(0, eq));
    if (option && option->get_expected_max() == 0) throw UsageError(arg.substr(0, eq) + " takes no value");
  }
}

// "-qv" is two switches; of "-h-" the parser would make "-h" and an argument "--" of its own.
void refuseDashInShortOptions(const std::vector<std::string>& args) {
  // Looks at arguments with a single leading dash and at least two characters after it. "-q-v" is
  // refused; "--no-data" passes because its second character is a dash, and "-q" because it is too
  // short.
  for (const std::string& arg : args)
    if (arg.size() > 2 && arg[0] == '-' && arg[1] != '-' && arg.find('-', 1) != std::string::npos)
      throw UsageError("unexpected argument \"" + arg + "\"");
}

// The first argument the parser did not take, named with the option it most likely meant.
void refuseExtras(const CLI::App& app) {
  // Needs the parse to have run, since remaining() holds what the parser could not place. Only the
  // first such argument is reported.
  const std::vector<std::string> extras = app.remaining();
  if (extras.empty()) return;
  const std::string arg = extras.front();
  // The value is cut off before the lookup, so for "--job=4" the name is "--job" and the word
  // compared with the known names is "job".
  const std::string name = arg.substr(0, arg.find('='));
  // A plain word is most likely a stray value, not a mistyped option, so it gets no suggestion.
  if (!arg.starts_with("-")) throw UsageError("unexpected argument \"" + arg + "\"");
  // "-", "--" and "--=x" have no name after their dashes.
  const size_t letters = name.find_first_not_of('-');
  // The names from longNames() carry no dashes, so they are taken off the word as well; "--" is
  // put back in front of the suggestion.
  const std::string hint = letters == std::string::npos ? "" : didYouMean(name.substr(letters), longNames(app), "--");
  if (name.starts_with("--")) throw UsageError("unknown option \"" + name + "\"" + hint);
  throw UsageError("unexpected argument \"" + arg + "\"" + hint);
}

// True when the option was set on the command line or in the config file, even to its default
// value. get_option throws on a name that describe() does not declare, so the names passed here
// have to match those there, dashes included.
bool given(const CLI::App& app, const char* name) { return app.get_option(name)->count() > 0; }

// The live move's options and the steps that read them: given to any other, one would be ignored.
struct StepOption {
  const char* name;
  // The commands that accept the option; commandOf refuses it with every command not listed.
  std::vector<Command> takenBy;
  // Ends the message "... goes with ...". It is written by hand and not made from takenBy, so the
  // two have to be changed together.
  const char* steps;
};
// The lists are compared with the final Command, not with the flags: --check --follow is
// CheckFollow, which takes --publication and none of the others, and --check --reverse takes none
// of the four.
const StepOption kStepOptions[] = {
    {"--slot",
     {Command::Follow, Command::Cutover, Command::Reverse, Command::Fallback, Command::Abandon, Command::Unfence,
      Command::Status},
     "--follow, --cutover, --reverse, --fallback, --abandon, --unfence or --status"},
    {"--publication", {Command::Follow, Command::CheckFollow, Command::Cutover}, "--follow (and --check --follow) or --cutover"},
    {"--wal-warn", {Command::Follow, Command::Cutover}, "--follow or --cutover"},
    {"--retry-for", {Command::Follow, Command::Cutover, Command::Reverse, Command::Fallback},
     "--follow, --cutover, --reverse or --fallback"},
};

// The step the flags ask for; commandOf refuses the flags that contradict each other first.
Command chosenCommand(const Raw& r) {
  // --check comes first because it turns --follow and --reverse into commands of their own that
  // only look; tested later, it would be lost and the step itself would run.
  if (r.check) return r.follow ? Command::CheckFollow : r.reverse ? Command::CheckReverse : Command::Check;
  if (r.reverse) return Command::Reverse;
  if (r.fallback) return Command::Fallback;
  if (r.follow) return Command::Follow;
  if (r.cutover) return Command::Cutover;
  if (r.abandon) return Command::Abandon;
  if (r.unfence) return Command::Unfence;
  if (r.status) return Command::Status;
  if (r.verifyOnly) return Command::VerifyOnly;
  // What is left is a copy. --script has no command of its own: it stays Copy, told apart by
  // Options::script.
  return r.verify ? Command::CopyVerify : Command::Copy;
}

// The one command the flags ask for. Flags that exclude each other, and options that go with
// another command, are refused by name.
Command commandOf(const CLI::App& app, const Raw& r, const Options& o) {
  // Reads the flags from `r` and the converted values (data, mode, snapshot) from `o`, so
  // parseOptions must have filled those before the call. The first conflict found is the one
  // reported.
  if (o.strict && !r.check) throw UsageError("--strict goes with --check");
  if (r.check && !o.script.empty()) throw UsageError("--check writes no statements: leave out --script");
  // The message names the first of the three that applies, in the same order as the test.
  if (o.createDatabase && (r.check || r.verifyOnly || !o.script.empty()))
    throw UsageError(std::string(r.check ? "--check" : r.verifyOnly ? "--verify-only" : "--script") +
                     " writes nothing on the destination: leave out --create-database");
  if (r.verify && r.verifyOnly) throw UsageError("--verify and --verify-only: choose one");
  // A dry run leaves the destination as it was: there is no copy to compare.
  if ((r.verify || r.verifyOnly) && !o.script.empty())
    throw UsageError(std::string(r.verify ? "--verify" : "--verify-only") + " cannot be used with --script");
  if (r.check && (r.verify || r.verifyOnly))
    throw UsageError(std::string("--check and ") + (r.verify ? "--verify" : "--verify-only") + ": choose one");
  if (r.verify && !o.data) throw UsageError("--verify compares the rows --no-data leaves out: choose one");
  // Counts the live move's steps, of which one run takes at most one. --check is not counted,
  // since it may go with --follow or --reverse; its other pairings are refused one by one below.
  const int steps = int(r.follow) + int(r.cutover) + int(r.abandon) + int(r.unfence) + int(r.status) +
                    int(r.reverse) + int(r.fallback);
  if (steps > 1) {
    std::string named;
    // Collects every step given, so --follow with --status reads "--follow and --status: choose
    // one". The first element spells out its type so that the bare braces after it can take the
    // same one.
    for (const auto& [on, name] : {std::pair{r.follow, "--follow"}, {r.cutover, "--cutover"}, {r.abandon, "--abandon"},
                                   {r.unfence, "--unfence"}, {r.status, "--status"}, {r.reverse, "--reverse"},
                                   {r.fallback, "--fallback"}})
      if (on) named += (named.empty() ? "" : " and ") + std::string(name);
    throw UsageError(named + ": choose one");
  }
  if (r.abandon && (r.check || r.verify || r.verifyOnly || !o.script.empty() || o.snapshot))
    throw UsageError("--abandon cannot be used with --check, --verify, --verify-only, --script or --snapshot");
  if (r.status && (r.check || r.verify || r.verifyOnly || !o.script.empty() || o.snapshot || !o.publication.empty()))
    throw UsageError("--status only reads: leave out --check, --verify, --verify-only, --script, --snapshot and "
                     "--publication");
  if (r.unfence && (r.check || r.verify || r.verifyOnly || !o.script.empty() || o.snapshot || !o.publication.empty()))
    throw UsageError("--unfence only lifts a fence: leave out --check, --verify, --verify-only, --script, --snapshot and "
                     "--publication");
  // --check is absent from this test on purpose of the pair --check --follow, which is a command;
  // --check with --cutover is refused further down.
  if ((r.follow || r.cutover) && (r.verify || r.verifyOnly || !o.script.empty() || o.snapshot))
    throw UsageError(std::string(r.follow ? "--follow" : "--cutover") +
                     " cannot be used with --verify, --verify-only, --script or --snapshot");
  if (r.fallback && r.check) throw UsageError("--check --fallback: use --check --reverse");
  if ((r.reverse || r.fallback) && (r.verify || r.verifyOnly || !o.script.empty() || o.snapshot || !o.publication.empty()))
    throw UsageError(std::string(r.reverse ? "--reverse" : "--fallback") +
                     " cannot be used with --verify, --verify-only, --script, --snapshot or --publication");
  if (r.cutover && r.check) throw UsageError("--check --cutover: the cut-over checks nothing beforehand; use --check --follow");
  // By now at most one step is set, no step stands with --verify or --verify-only, and --check is
  // alone or with --follow or --reverse. chosenCommand relies on this: on contradicting flags it
  // would simply take the first it tests.
  const Command command = chosenCommand(r);
  // Comes after the command is chosen, since the lists are of commands. given() is asked rather
  // than the value, so an option set to its default is refused too.
  for (const StepOption& option : kStepOptions)
    if (given(app, option.name) &&
        std::find(option.takenBy.begin(), option.takenBy.end(), command) == option.takenBy.end())
      throw UsageError(std::string(option.name) + " goes with " + option.steps);
  // Whether --mode was given is what counts: o.mode holds a value in any case, and "--mode create"
  // would look like no option at all.
  if (r.verifyOnly && given(app, "--mode"))
    throw UsageError("--verify-only converts nothing, so --mode has nothing to choose: leave it out");
  // `steps` is at most 1 here, so the last test means that any live step is set. --verify is not
  // in the list: a resumed copy may be verified afterwards.
  if (o.resume && (r.check || r.verifyOnly || !o.script.empty() || steps > 0))
    throw UsageError("--resume finishes a copy: leave out --check, --verify-only, --script and the live move's "
                     "--follow, --cutover, --reverse, --fallback, --abandon, --unfence and --status");
  if (o.resume && o.mode == Mode::AddColumns)
    throw UsageError("--resume cannot finish --mode add-columns, whose columns an earlier run may have added: use --mode empty");
  return command;
}

}  // namespace

// These four give a value the spelling its option takes, from the same tables the parser checks
// against.
const char* modeName(Mode mode) { return nameOf(kModes, static_cast<int>(mode)); }
const char* dispositionName(Disposition d) { return nameOf(kDispositions, static_cast<int>(d)); }
const char* conventionsName(Mapping mapping) { return nameOf(kConventions, static_cast<int>(mapping)); }
const char* indexNamesName(NameRule rule) { return nameOf(kIndexNames, static_cast<int>(rule)); }

// The order matters. The two refusals read the raw arguments, whose spelling the parser does not
// keep; refuseExtras needs the finished parse; the conversions rely on the parser's checks; and
// commandOf comes near the end because it reads converted values. Throws UsageError for whatever
// is wrong, so a returned value has passed all of this, except with --help or --version, which
// return early.
Options parseOptions(const std::vector<std::string>& args) {
  Raw r;
  CLI::App app;
  describe(app, r);
  refuseSwitchValues(app, args);
  refuseDashInShortOptions(args);
  std::vector<std::string> reversed(args.rbegin(), args.rend());  // the order CLI11 takes them in
  try {
    app.parse(reversed);
  } catch (const CLI::FileError& e) {
    // FileError is itself a ParseError, so its handler has to stand before the general one, or the
    // message would lose its "--config:".
    throw UsageError(std::string("--config: ") + e.what());
  } catch (const CLI::ParseError& e) {
    throw UsageError(e.what());
  }
  refuseExtras(app);

  Options o = r.o;
  // Returns before anything is required, so --help works without --from and --to. Unknown
  // arguments and values the parser refuses have been reported by then, even with --help.
  if (o.help || o.version) return o;
  // kPatterns has refused empty pieces already. "--tables a,b --tables c" gives the three patterns
  // "a", "b" and "c".
  for (const std::string& value : r.tables)
    for (std::string& p : splitPatterns(value)) o.tables.push_back(std::move(p));
  for (const std::string& value : r.exclude)
    for (std::string& p : splitPatterns(value)) o.exclude.push_back(std::move(p));
  // Here and below, a value is taken over only when its option was given; otherwise what Options
  // holds by default stays in place.
  if (given(app, "--schema")) o.schema = r.schema;
  // The lookup cannot come back empty: the parser accepted the text only because oneOf(kModes)
  // found it. The other choices below rest on their own checks in the same way.
  if (given(app, "--mode")) o.mode = static_cast<Mode>(*lookUp(kModes, r.mode));
  o.data = !r.noData;
  if (given(app, "--jobs")) o.jobs = *jobCount(r.jobs);
  if (given(app, "--conventions"))
    o.conventions.mapping = static_cast<Mapping>(*lookUp(kConventions, r.conventions));
  for (const std::string& value : r.casts) o.conventions.casts.push_back(columnCast(value));
  if (given(app, "--index-names")) o.conventions.names = static_cast<NameRule>(*lookUp(kIndexNames, r.indexNames));
  if (given(app, "--names")) o.conventions.spelling = static_cast<Spelling>(*lookUp(kSpellings, r.names));
  if (given(app, "--collation")) {
    if (!r.collation.starts_with("utf8mb4_"))
      throw UsageError("--collation: \"" + r.collation + "\" is no utf8mb4 collation (the tables are utf8mb4)");
    o.conventions.collation = r.collation;
  }
  // The whole text has to be a number, so "10s" is refused although from_chars reads 10 from it.
  // The upper limit of 86400 seconds is one day, and 0 is valid.
  if (given(app, "--timeout")) {
    const std::string& v = r.timeout;
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), o.timeout);
    if (ec != std::errc() || end != v.data() + v.size() || o.timeout < 0 || o.timeout > 86400)
      throw UsageError("--timeout: \"" + v + "\" is not a number of seconds from 0 to 86400");
  }
  if (given(app, "--snapshot")) {
    if (!isSnapshotName(r.snapshot)) throw UsageError("--snapshot: \"" + r.snapshot + "\" is not a snapshot name");
    o.snapshot = r.snapshot;
  }
  if (given(app, "--wal-warn")) {
    const std::optional<int64_t> bytes = byteSize(r.walWarn);
    if (!bytes) throw UsageError("--wal-warn: \"" + r.walWarn + "\" is not a size (such as 512MB or 2GB)");
    o.walWarnBytes = *bytes;
  }
  // The optional is tested, not the number in it: "0" is a valid duration of no seconds, while "5
  // m" gives nothing and is refused.
  if (given(app, "--retry-for")) {
    const std::optional<std::chrono::seconds> d = duration(r.retryFor);
    if (!d) throw UsageError("--retry-for: \"" + r.retryFor + "\" is not a duration of at most a week (such as 90s, 5m or 1h)");
    o.retryFor = *d;
  }
  // A table that is there already gets only the indexes and keys it lacks.
  o.indexes = given(app, "--indexes") ? static_cast<Disposition>(*lookUp(kDispositions, r.indexes)) : Disposition::Apply;
  o.constraints = given(app, "--constraints") ? static_cast<Disposition>(*lookUp(kDispositions, r.constraints))
                                              : Disposition::Apply;
  // Both are bound as separate flags, so the contradiction shows only here. After this test the
  // order of the two in the next line no longer matters.
  if (r.quiet && r.verbose) throw UsageError("--quiet and --verbose: choose one");
  o.verbosity = r.quiet ? Verbosity::Quiet : r.verbose ? Verbosity::Verbose : Verbosity::Normal;

  if (given(app, "--to-dialect")) o.toDialect = dialectNamed(r.toDialect);
  // Without --log-format the text is empty, which means lines of text as well.
  o.jsonLog = r.logFormat == "json";
  // Tested here and not marked as required on the parser, which would refuse a bare --help.
  if (o.from.empty()) throw UsageError("--from is required");
  // Together with the two tests after it this leaves two forms: --to without --to-dialect, or
  // --to-dialect with --script and without --to. Every other command therefore needs --to.
  if (o.toDialect && !o.to.empty()) throw UsageError("--to-dialect writes the script without a destination: leave out --to");
  if (o.to.empty() && !o.toDialect) throw UsageError("--to is required");
  if (o.toDialect && o.script.empty()) throw UsageError("--to-dialect goes with --script");
  o.command = commandOf(app, r, o);
  // A run with --script passes, because its command is Copy.
  if (o.jsonLog && o.command != Command::Copy && o.command != Command::CopyVerify && o.command != Command::VerifyOnly)
    throw UsageError("--log-format json goes with a copy, --verify-only or --script; --check and the live move write text");
  return o;
}

// Returns the exit status when there is nothing left to run, which is 2 after a usage error and 0
// after help or version, or nothing when `options` is filled and the run should go on.
std::optional<int> readCommandLine(const std::vector<std::string>& args, Options& options) {
  if (args.empty()) {
    std::fprintf(stderr, "%sTry \"%s --help\" for more information.\n", usageText(outputColumns(STDERR_FILENO)).c_str(),
                 kProgram);
    return 2;
  }
  try {
    // `options` is assigned only once parsing has succeeded; after an error it is as the caller
    // passed it.
    options = parseOptions(args);
  } catch (const UsageError& e) {
    // The message may quote an argument as it was typed, so terminalText shows control characters
    // in it as escapes.
    std::fprintf(stderr, "%s: %s\nTry \"%s --help\" for more information.\n", kProgram, terminalText(e.what()).c_str(),
                 kProgram);
    return 2;
  }
  if (options.help) {
    // Help goes to standard output and is laid out to that stream's width; the usage line above
    // goes to standard error and is measured there. The two can differ when one of them is
    // redirected.
    std::fputs(helpText(outputColumns(STDOUT_FILENO)).c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::printf("%s %s\n", kProgram, QB_VERSION);
    return 0;
  }
  return std::nullopt;
}

std::string helpText(size_t columns) {
  // Describes the options on a parser that never parses anything; `r` is there only because the
  // options have to be bound to something.
  Raw r;
  CLI::App app;
  describe(app, r, columns);
  return app.help();
}

}  // namespace qb::cli
