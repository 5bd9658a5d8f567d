#include "cli/options.h"

#include <charconv>
#include <functional>

#include "cli/usage_error.h"

namespace qb::cli {

namespace {

struct Named {
  const char* name;
  int value;
};

constexpr Named kModes[] = {{"create", static_cast<int>(Mode::Create)},
                            {"drop", static_cast<int>(Mode::Drop)},
                            {"empty", static_cast<int>(Mode::Empty)},
                            {"add-columns", static_cast<int>(Mode::AddColumns)}};
constexpr Named kDispositions[] = {{"apply", static_cast<int>(Disposition::Apply)},
                                   {"script", static_cast<int>(Disposition::Script)},
                                   {"none", static_cast<int>(Disposition::None)}};

template <size_t N>
int choice(const Named (&table)[N], const std::string& option, const std::string& value) {
  std::string names;
  for (const Named& n : table) {
    if (value == n.name) return n.value;
    names += names.empty() ? "" : ", ";
    names += n.name;
  }
  throw UsageError(option + ": \"" + value + "\" is not one of " + names);
}

template <size_t N>
const char* nameOf(const Named (&table)[N], int value) {
  for (const Named& n : table)
    if (n.value == value) return n.name;
  return "?";
}

void splitPatterns(const std::string& option, const std::string& value, std::vector<std::string>& into) {
  size_t start = 0;
  for (;;) {
    const size_t comma = value.find(',', start);
    std::string pattern = value.substr(start, comma - start);
    if (pattern.empty()) throw UsageError(option + ": empty pattern in \"" + value + "\"");
    into.push_back(std::move(pattern));
    if (comma == std::string::npos) return;
    start = comma + 1;
  }
}

int positive(const std::string& option, const std::string& value) {
  int n = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  if (ec != std::errc() || end != value.data() + value.size() || n < 1 || n > 64)
    throw UsageError(option + ": \"" + value + "\" is not a number from 1 to 64");
  return n;
}

}  // namespace

const char* modeName(Mode mode) { return nameOf(kModes, static_cast<int>(mode)); }
const char* dispositionName(Disposition d) { return nameOf(kDispositions, static_cast<int>(d)); }

Options parseOptions(const std::vector<std::string>& args) {
  Options o;
  bool indexesGiven = false, constraintsGiven = false;
  using Setter = std::function<void(const std::string& option, const std::string& value)>;
  struct ValueOption {
    const char* name;
    Setter set;
  };
  const ValueOption valued[] = {
      {"--from", [&](auto&, auto& v) { o.from = v; }},
      {"--to", [&](auto&, auto& v) { o.to = v; }},
      {"--to-password-file", [&](auto&, auto& v) { o.toPasswordFile = v; }},
      {"--schema", [&](auto&, auto& v) { o.schema = v; }},
      {"--tables", [&](auto& n, auto& v) { splitPatterns(n, v, o.tables); }},
      {"--exclude", [&](auto& n, auto& v) { splitPatterns(n, v, o.exclude); }},
      {"--mode", [&](auto& n, auto& v) { o.mode = static_cast<Mode>(choice(kModes, n, v)); }},
      {"--indexes",
       [&](auto& n, auto& v) {
         o.indexes = static_cast<Disposition>(choice(kDispositions, n, v));
         indexesGiven = true;
       }},
      {"--constraints",
       [&](auto& n, auto& v) {
         o.constraints = static_cast<Disposition>(choice(kDispositions, n, v));
         constraintsGiven = true;
       }},
      {"--script", [&](auto&, auto& v) { o.script = v; }},
      {"--jobs", [&](auto& n, auto& v) { o.jobs = positive(n, v); }},
      {"--report", [&](auto&, auto& v) { o.report = v; }},
      {"--timeout",
       [&](auto& n, auto& v) {
         const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), o.timeout);
         if (ec != std::errc() || end != v.data() + v.size() || o.timeout < 0 || o.timeout > 86400)
           throw UsageError(n + ": \"" + v + "\" is not a number of seconds from 0 to 86400");
       }},
  };
  struct FlagOption {
    const char* name;
    bool Options::*flag;
    bool value;
  };
  const FlagOption flags[] = {
      {"--help", &Options::help, true},      {"--version", &Options::version, true},
      {"--no-data", &Options::data, false}, {"--check", &Options::check, true},
      {"--verify", &Options::verify, true}, {"--verify-only", &Options::verifyOnly, true}};

  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!arg.starts_with("--")) throw UsageError("unexpected argument \"" + arg + "\"");
    const size_t eq = arg.find('=');
    const std::string name = arg.substr(0, eq);
    bool known = false;
    for (const FlagOption& f : flags) {
      if (name != f.name) continue;
      if (eq != std::string::npos) throw UsageError(name + " takes no value");
      o.*f.flag = f.value;
      known = true;
    }
    for (const ValueOption& v : valued) {
      if (name != v.name) continue;
      std::string value;
      if (eq != std::string::npos) {
        value = arg.substr(eq + 1);
      } else {
        if (i + 1 >= args.size()) throw UsageError(name + " needs a value");
        value = args[++i];
      }
      v.set(name, value);
      known = true;
    }
    if (!known) throw UsageError("unknown option \"" + name + "\"");
  }
  if (o.help || o.version) return o;
  // A table that is only emptied keeps its indexes and keys; creating them again would fail.
  if (!indexesGiven) o.indexes = o.mode == Mode::Empty ? Disposition::None : Disposition::Apply;
  if (!constraintsGiven) o.constraints = o.mode == Mode::Empty ? Disposition::None : Disposition::Apply;
  if (o.from.empty()) throw UsageError("--from is required");
  if (o.to.empty()) throw UsageError("--to is required");
  if (o.check && !o.script.empty()) throw UsageError("--check writes no statements: leave out --script");
  if (o.verify && o.verifyOnly) throw UsageError("--verify and --verify-only: choose one");
  // A dry run leaves the destination as it was: there is no copy to compare.
  if ((o.verify || o.verifyOnly) && !o.script.empty())
    throw UsageError(std::string(o.verify ? "--verify" : "--verify-only") + " cannot be used with --script");
  if (o.check && (o.verify || o.verifyOnly))
    throw UsageError(std::string("--check and ") + (o.verify ? "--verify" : "--verify-only") + ": choose one");
  return o;
}

std::string helpText() {
  return R"(Usage: quillbridge-cli --from postgresql://USER@HOST:PORT/DB --to mysql://USER@HOST:PORT/DB [OPTION]...
Converts PostgreSQL tables into a MySQL or MariaDB database.

Connections (addresses are percent-encoded URIs and never hold a password):
  --from URI               source; libpq parameters such as ?sslmode=require may follow. Its password
                           comes from PGPASSWORD, the password file (~/.pgpass) or a service file
  --to URI                 destination; its password comes from --to-password-file, MYSQL_PWD, or a
                           prompt on a terminal when the server asks for one
  --to-password-file FILE  first line of FILE; refused unless only its owner may read it (mode 600)

What to move:
  --schema NAME            tables of this source schema (default: the tables visible on the search path)
  --tables PATTERNS        only tables matching one of these shell patterns (comma-separated, repeatable)
  --exclude PATTERNS       leave out tables matching one of these patterns

How:
  --mode MODE              create (default): create each table; drop: drop and create it again;
                           empty: delete its rows and keep it; add-columns: add its columns to it
  --no-data                tables only, no rows
  --indexes WHAT           apply: create each table's indexes after its rows; script: write them
                           to standard output; none: leave them out. Default: apply, none with
                           --mode empty (the table keeps its own)
  --constraints WHAT       apply: create the foreign keys of the tables that converted once every
                           table is done; script: write them to standard output; none: leave them
                           out. Default as for --indexes
  --script FILE            write every statement that would be sent to FILE and touch nothing on the
                           destination
  --jobs N                 convert N tables at a time, each job on its own pair of connections (default 1)
  --report FILE            write a JSON record of the run to FILE
  --timeout SECONDS        fail a command a server leaves without an answer this long (default 600;
                           0: wait without limit). Ctrl-C also ends a wait on a server that hangs

Before a run:
  --check                  read the source and the destination's settings and tables, write
                           nothing, and list per table every value or name the conversion would
                           refuse or change, with its column, how many rows and one example key.
                           Exit status 0 when every table would convert unchanged, 1 otherwise

Verification (each server computes the row count, every column's NULLs and a fingerprint of the
rows, and where they differ one of every column; no rows are read to this machine):
  --verify                 after the copy, compare each table that converted with its copy
  --verify-only            compare the tables with an earlier copy: convert nothing, write nothing

  --help                   show this text and exit
  --version                show the version and exit

Exit status: 0 every table converted (and, when verifying, every table equal), 1 some tables
failed or differ (the others are done), 2 usage, connection or set-up error.
)";
}

}  // namespace qb::cli
