#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "convert/conventions.h"
#include "db/dialect.h"
#include "engine/run_settings.h"

namespace qb::cli {

using qb::Disposition;
using qb::Mode;
// How much goes to standard error: errors only (-q), the default, or more log lines (-v).
enum class Verbosity { Quiet, Normal, Verbose };

// What a run does: one of these, so that no two that exclude each other can be asked at once.
enum class Command {
  Copy,         // convert and copy the chosen tables (the default)
  CopyVerify,   // --verify: compare each table that converted with its copy
  VerifyOnly,   // --verify-only: compare an earlier copy; convert nothing, write nothing
  Check,        // --check: report what the conversion would fail on or change; write nothing
  CheckFollow,  // --check --follow: the same, and what a live move needs of both servers
  CheckReverse, // --check --reverse: the same, and what the way back after a cut-over needs
  // Live moves: after the copy, apply the source's changes through a replication slot until
  // stopped; apply the rest, verify and remove the slot; give the move up; lift the fence a
  // cut-over left on the source.
  Follow,
  Cutover,
  Abandon,
  Unfence,
  Status,  // say where a live move stands: its recorded phase
  // After a cut-over: apply the destination's changes back to the source until stopped; end the
  // way back with the destination fenced and the source taking writes again.
  Reverse,
  Fallback,
};

inline bool verifies(Command c) { return c == Command::CopyVerify || c == Command::VerifyOnly; }
inline bool checks(Command c) { return c == Command::Check || c == Command::CheckFollow || c == Command::CheckReverse; }
inline bool movesBack(Command c) { return c == Command::Reverse || c == Command::Fallback; }
inline bool movesLive(Command c) {
  return c == Command::Follow || c == Command::Cutover || c == Command::Abandon || c == Command::Unfence ||
         c == Command::Status;
}

struct Options {
  bool help = false;
  bool version = false;
  std::string from;
  std::string to;
  std::string toPasswordFile;
  std::string toDefaultsFile;  // the destination's option file, read in place of ~/.my.cnf and the others
  bool noPassword = false;     // never prompt for a password: fail at once (scripts)
  bool createDatabase = false;  // a destination database that is not there is created
  std::optional<std::string> schema;
  std::vector<std::string> tables;   // patterns; empty: every table
  std::vector<std::string> exclude;  // patterns
  Mode mode = Mode::Create;
  bool data = true;
  Disposition indexes = Disposition::Apply;
  Disposition constraints = Disposition::Apply;
  std::string script;  // non-empty: a dry run writing every statement here; "-": standard output
  std::optional<Dialect> toDialect;  // with --script and no --to: the destination assumed at its defaults
  int jobs = 1;
  // The mapping, the names of indexes and checks, and the collation: portable and the source's names
  // unless chosen (the window keeps its own).
  Conventions conventions{Mapping::Portable, NameRule::Source, {}, Spelling::Source, {}, {}};
  int timeout = 600;  // seconds a server may stay silent on a command; 0: no limit
  std::string report;
  Command command = Command::Copy;
  bool strict = false;  // with --check: changes and what stays behind fail it too
  bool resume = false;  // finish an earlier run from the destination's run state
  std::optional<std::string> snapshot;  // read the source at this exported snapshot, not one of the run's own
  Verbosity verbosity = Verbosity::Normal;
  bool jsonLog = false;  // --log-format json: standard error gets one JSON object a line
  std::string slot;         // empty: named after the destination database
  std::string publication;  // empty: one the follow makes for the chosen tables
  int64_t walWarnBytes = int64_t{1} << 30;  // the slot's retained WAL above this is warned about
  std::chrono::seconds retryFor{300};  // a server lost while following is reconnected to this long; 0: never
};

// Long options, "--name value" or "--name=value", a few with a short form (-h, -V, -q, -v);
// --tables and --exclude take comma-separated patterns and may be repeated. --config FILE reads
// any long option from FILE as "name = value" lines; the command line wins over the file. Throws
// UsageError.
Options parseOptions(const std::vector<std::string>& args);

// Reads the command line and answers what ends there: --help and --version (exit status 0), no
// arguments at all (the usage line and where help is, on standard error, 2) and a usage error (its text, 2). Returns that
// status, or nothing when `options` is set for a run.
std::optional<int> readCommandLine(const std::vector<std::string>& args, Options& options);

const char* modeName(Mode mode);
const char* dispositionName(Disposition disposition);
const char* conventionsName(Mapping mapping);
const char* indexNamesName(NameRule rule);

// The text of --help, laid out for a terminal `columns` wide.
std::string helpText(size_t columns = 80);

}  // namespace qb::cli
