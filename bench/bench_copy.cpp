// Times the row copy of one table, by each path, against the reference pipe
//   psql -c "COPY (SELECT ...) TO STDOUT" | mariadb -e "LOAD DATA LOCAL INFILE '/dev/stdin' ..."
// over the same table on the same servers, in the same run, and reports the copy's peak memory.
// The INSERT paths run with the server's local_infile off, as MySQL 8 ships; the pipe and the
// LOAD DATA path with it on.
//
//   qb_bench [--rows 1000000:3,5000000:1] [--wide-rows 30000:3] [--large-values 1]
//            [--paths load-data,bulk-insert,...]
//
// "N:R" is R repetitions at N rows; --wide-rows 0 leaves the 200-column table out. --large-values 0
// leaves out the two tables of large values (one 200 MiB bytea; four 50 MiB texts), whose lines give
// each contender's peak memory as a multiple of the largest value.
//
// Servers and credentials come from the QB_* variables that scripts/servers.sh writes; passwords
// reach the child programs through their environment only and are never printed.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "copy/path.h"
#include "copy/plan.h"
#include "copy/row_copy.h"
#include "convert/names.h"
#include "convert/table_script.h"
#include "db/connection_string.h"
#include "db/mysql.h"
#include "db/pg.h"
#include "db/source_table.h"
#include "engine/planning.h"
#include "types/value_form.h"

// POSIX leaves this declaration to the program; runChild copies the list so that children inherit
// the settings boxes reads.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
// One name serves every table kind on both servers. The pipe, the drop and the checksum use it on
// the destination too, so it has to come through the name conversion unchanged.
constexpr const char* kTable = "bench_rows";
// Counts the id column: createWideSource adds c1 to c199 after it.
constexpr int kWideColumns = 200;
constexpr qb::CopyPath kAllPaths[] = {qb::CopyPath::LoadData, qb::CopyPath::BulkInsert, qb::CopyPath::PreparedInsert,
                                      qb::CopyPath::TextInsert};

// Accepts exactly the names copyPathName gives, so a path survives the trip through the child's
// command line and back.
qb::CopyPath pathNamed(const std::string& name) {
  for (qb::CopyPath p : kAllPaths)
    if (qb::copyPathName(p) == name) return p;
  throw std::runtime_error("unknown path " + name);
}

// A variable set to an empty text counts as not set.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) throw std::runtime_error(std::string(name) + " is not set (run under scripts/bench.sh)");
  return v;
}

// The values fill ConnectionBoxes by position, so their order matters. The prefix "QB_PG_" reads
// QB_PG_HOST, QB_PG_PORT and so on.
qb::ConnectionBoxes boxes(const char* prefix) {
  auto var = [&](const char* what) { return env((std::string(prefix) + what).c_str()); };
  return {var("HOST"), var("PORT"), var("DATABASE"), var("USER"), var("PASSWORD")};
}

// Progress that is never looked at.
class SilentProgress final : public qb::CopyProgress {
 public:
  void setProgress(int) override {}
  void yield() override {}
  // A copy that reports here is never asked to stop, so each timing covers the whole table.
  bool stopRequested() const override { return false; }
};

// The benchmark table as a conversion sees it: its destination script and what its copy reads.
struct Described {
  std::string script;
  qb::CopyTable copy;
};

// Reads the table's definition from the source, so the table must exist there already. Parent and
// child each call it for themselves, because they share no memory.
Described describe(qb::PgConnection& pg, qb::MyConnection& my) {
  const qb::TablePlan plan = qb::readTablePlan(pg, qb::TableRef::listed(kTable), qb::destinationOf(my));
  return {qb::BuildTableScript(plan.source, plan.names, plan.design, false), qb::copyTableOf(plan)};
}

long rssKiB() {
  std::ifstream status("/proc/self/status");
  // "VmRSS:" is six characters long; stol skips the blanks after it and stops before the unit, so
  // "VmRSS:   5120 kB" gives 5120.
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

// The child: one CopyRows of the table by the given path. Prints its own time, its memory before
// the copy and the path the rows took.
int runCopyChild(qb::CopyPath path) {
  qb::PgConnection source;
  qb::MyConnection target;
  source.open(qb::buildSourceString(boxes("QB_PG_")));
  target.open(qb::buildTargetString(boxes("QB_MY_")));
  const Described table = describe(source, target);
  // Taken after connecting and planning, so what the process needs before the first row counts as
  // baseline.
  const long before = rssKiB();
  SilentProgress progress;
  // The clock starts with both connections open and the plan read. The parent's own timing of this
  // process includes those steps, so it is the longer of the two.
  const auto start = Clock::now();
  qb::MyTransaction transaction(target);
  const qb::CopyPath used = qb::CopyRows(source, transaction, table.copy, 0, progress, path);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // measure reads these three fields back with >>, in this order and split at blanks. Nothing else
  // may go to standard output in this mode.
  std::cout << seconds << " " << before << " " << qb::copyPathName(used) << std::endl;
  return 0;
}

struct ChildResult {
  double seconds = 0;  // wall clock from start to exit
  // On Linux this is the largest resident size of a single process among the child and the
  // descendants it waited for, not their sum. For the pipe that means the biggest of the shell and
  // its two clients.
  long maxRssKiB = 0;
  std::string output;
};

// Runs argv with extra environment entries; its standard output is captured.
ChildResult runChild(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv) {
  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e) envStrings.emplace_back(*e);
  envStrings.insert(envStrings.end(), extraEnv.begin(), extraEnv.end());
  std::vector<char*> envp, args;
  // Pointers are taken only once the vector is complete: a later insertion could move the strings
  // and leave them dangling.
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  // posix_spawn wants pointers to non-const characters, which the const argv cannot give.
  std::vector<std::string> argvCopy = argv;
  for (auto& s : argvCopy) args.push_back(s.data());
  args.push_back(nullptr);

  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The write end becomes the child's standard output; both original descriptors are then closed,
  // so the child holds the pipe through that one alone.
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);
  pid_t pid = 0;
  const auto start = Clock::now();
  // The program is started by its path, with no search through PATH, so argv[0] has to be a full
  // path such as /bin/bash.
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent must give up its own write end, or the read loop below would never see the end of
  // the output.
  close(out[1]);
  // posix_spawn returns the error number itself, which is why the message uses rc and not errno.
  if (rc != 0) {
    close(out[0]);
    throw std::runtime_error(std::string("cannot start ") + args[0] + ": " + std::strerror(rc));
  }
  ChildResult result;
  char buffer[4096];
  // Drained before waiting: a child that filled the pipe would block on its write and never exit.
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) result.output.append(buffer, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  rusage usage{};
  // wait4 gives the usage of this child alone. getrusage with RUSAGE_CHILDREN would keep the
  // highest peak of all the children so far, and a small run after a large one would show the
  // wrong memory.
  wait4(pid, &status, 0, &usage);
  result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  result.maxRssKiB = usage.ru_maxrss;
  // Death by a signal counts as failure too. The message names the last argument: the path for a
  // copy child, the whole command text for the pipe.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(argv.back() + " failed");
  return result;
}

// Inside single quotes the shell takes everything literally except the quote itself, so each one
// closes the text, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string shellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

void createSource(qb::PgConnection& pg, long rows) {
  // The lower message level silences the notice PostgreSQL sends when there is no table to drop.
  pg.exec(std::string("SET client_min_messages = warning; DROP TABLE IF EXISTS ") + kTable);
  pg.exec(std::string("CREATE TABLE ") + kTable +
          " (id serial PRIMARY KEY, name varchar(40), amount numeric(12,2), qty integer, flag boolean, "
          "ts timestamp, note text)");
  // Every value is computed from i, so a given row count always yields the same data. The casts to
  // bigint are needed: i * 7919 passes the 32-bit limit near i = 271,000. Amounts run from
  // -500000.00 to 499999.99, within numeric(12,2), and note is empty whenever i is a multiple of
  // 50.
  pg.exec(std::string("INSERT INTO ") + kTable +
          " (name, amount, qty, flag, ts, note) SELECT left(md5(i::text), 5 + i % 35), "
          "((i::bigint * 7919) % 100000000) / 100.0 - 500000, (i::bigint * 104729) % 2000000 - 1000000, i % 3 = 0, "
          "timestamp '2000-01-01' + i * interval '17 seconds', "
          "left(md5(i::text) || md5((i + 1)::text), i % 50) FROM generate_series(1, " + std::to_string(rows) + ") i");
  // Set hint bits and statistics now, so neither contender pays for them.
  pg.exec(std::string("VACUUM (FREEZE, ANALYZE) ") + kTable);
}

// 200 columns cycling through integer, varchar, numeric, timestamp and text, some NULL.
void createWideSource(qb::PgConnection& pg, long rows) {
  static const char* const types[] = {"integer", "varchar(20)", "numeric(10,2)", "timestamp", "text"};
  // Templates for snprintf: %d takes the column number and %% leaves the single % of SQL's modulo.
  // Entries pair with types by position. Column c4 is a text, NULL where (i + 4) is a multiple of
  // 7, as at i = 3.
  static const char* const values[] = {"(i * %d) %% 1000000", "left(md5((i + %d)::text), 12)",
                                       "((i + %d) %% 100000) / 100.0", "timestamp '2000-01-01' + (i + %d) * interval '1 second'",
                                       "CASE WHEN (i + %d) %% 7 = 0 THEN NULL ELSE md5(i::text) END"};
  std::string columns = "id integer", selects = "i";
  for (int c = 1; c < kWideColumns; ++c) {
    // Ample for the longest template with a three-digit column number; snprintf would cut a longer
    // one without an error, leaving broken SQL.
    char value[160];
    std::snprintf(value, sizeof value, values[c % 5], c);
    // c starts at 1, so c1 is a varchar and the next integer after id is c5.
    columns += ", c" + std::to_string(c) + " " + types[c % 5];
    selects += std::string(", ") + value;
  }
  pg.exec(std::string("SET client_min_messages = warning; DROP TABLE IF EXISTS ") + kTable);
  pg.exec(std::string("CREATE TABLE ") + kTable + " (" + columns + ")");
  pg.exec(std::string("INSERT INTO ") + kTable + " SELECT " + selects + " FROM generate_series(1, " +
          std::to_string(rows) + ") i");
  // Sent on its own: PostgreSQL refuses VACUUM inside a transaction block, and several statements
  // sent in one text run as one.
  pg.exec(std::string("VACUUM (FREEZE, ANALYZE) ") + kTable);
}

// Gives each contender an empty table built by the conversion's own script, so that no run pays
// for or benefits from the rows of the one before.
void recreateTarget(qb::MyConnection& my, const Described& table) {
  my.execute(std::string("DROP TABLE IF EXISTS ") + kTable);
  my.execute(table.script);
}

// Sums one CRC per row, so the result does not depend on the order in which the rows arrived.
// CONCAT_WS leaves out a NULL column, where CONCAT would make the whole row NULL and drop it from
// the sum.
std::string checksum(qb::MyConnection& my, const Described& table) {
  // Starts with a comma because the list follows the separator argument inside CONCAT_WS.
  std::string columns;
  for (const qb::CopyField& f : table.copy.fields) columns += ", " + qb::myQuoteIdent(f.targetName);
  qb::MyResult r = my.query("SELECT CONCAT_WS(' ', COUNT(*), SUM(CRC32(CONCAT_WS('|'" + columns + ")))) FROM " +
                            std::string(kTable));
  std::vector<std::optional<std::string>> row;
  return r.next(row) && row[0] ? *row[0] : "?";
}

struct Figures {
  qb::CopyPath path;
  std::string used;  // the path the child reported
  std::vector<double> ratios;  // copy time over the same round's pipe time
  // Seconds. pipe and copy are each the least over the rounds, so the high start value gives way
  // to the first run. copyCall is the child's own timing from the run that set copy, not a minimum
  // of its own.
  double pipe = 1e9, copy = 1e9, copyCall = 1e9;
  // The highest values over the rounds.
  long peakKiB = 0, baselineKiB = 0;
  long pipePeakKiB = 0;  // the pipe's largest process
  // Turns false at the first round whose checksum differs from the pipe's and stays so.
  bool identical = true;
};

// Takes its own copy to sort and needs at least one value. An even count averages the middle two:
// 0.9 and 1.1 give 1.0.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

enum class Kind { Narrow, Wide, Bytes, Texts };

// Values over the size a value leaves the row's stream at: one 200 MiB bytea of random bytes, or
// `rows` texts of 50 MiB each (hex digits, which the source stores compressed).
constexpr long kLargeBytes = 200L << 20, kLargeText = 50L << 20;

void createLargeSource(qb::PgConnection& pg, Kind kind, long rows) {
  pg.exec(std::string("SET client_min_messages = warning; DROP TABLE IF EXISTS ") + kTable);
  // A SHA-256 digest is 32 bytes, so 209715200 / 32 = 6553600 of them make up the value. This kind
  // always creates one row, whatever rows says.
  if (kind == Kind::Bytes) {
    pg.exec(std::string("CREATE TABLE ") + kTable + " (id integer PRIMARY KEY, b bytea)");
    pg.exec(std::string("INSERT INTO ") + kTable + " SELECT 1, string_agg(sha256(int4send(i)), ''::bytea) " +
            "FROM generate_series(1, " + std::to_string(kLargeBytes / 32) + ") i");
  } else {
    pg.exec(std::string("CREATE TABLE ") + kTable + " (id integer PRIMARY KEY, t text)");
    // An md5 text has 32 digits, so 1638400 pieces give 50 MiB. Multiplying i by the row number
    // makes each row's text different.
    for (long r = 1; r <= rows; ++r)
      pg.exec(std::string("INSERT INTO ") + kTable + " SELECT " + std::to_string(r) +
              ", string_agg(md5((i * " + std::to_string(r) + ")::text), '') FROM generate_series(1, " +
              std::to_string(kLargeText / 32) + ") i");
  }
  pg.exec(std::string("VACUUM (FREEZE, ANALYZE) ") + kTable);
}

// What the pipe reads: each column by the copy's own expression, every value in its row.
std::string pipeSelect(const Described& table) {
  // LOAD DATA assigns values by position, so the columns follow the order of the same copy fields
  // that the plan's target column list is made from.
  std::string select = "SELECT ";
  for (size_t i = 0; i < table.copy.fields.size(); ++i)
    select += (i ? ", " : "") + qb::sentExpression(table.copy.fields[i].sourceName, table.copy.fields[i].sent);
  return select + " FROM " + qb::pgQuoteIdent(table.copy.sourceName);
}

// Creates the source table once, then in each round runs the pipe and after it every path. A copy
// is compared with the pipe run of its own round, so slow drift in the servers' speed affects both
// sides of a ratio.
std::vector<Figures> measure(const std::string& self, qb::PgConnection& pg, qb::MyConnection& my, long rows, int reps,
                             Kind kind, const std::vector<qb::CopyPath>& paths) {
  if (kind == Kind::Wide) createWideSource(pg, rows);
  else if (kind == Kind::Narrow) createSource(pg, rows);
  else createLargeSource(pg, kind, rows);
  // Comes after the source table is created, since it reads that table's definition.
  const Described script = describe(pg, my);
  const qb::CopyPlan plan = qb::makeCopyPlan(script.copy);
  const qb::ConnectionBoxes p = boxes("QB_PG_"), m = boxes("QB_MY_");
  // Without pipefail the shell would report only mariadb's status, and a psql that failed halfway
  // would pass as a short, fast run. -X and --no-defaults keep the user's own client settings out
  // of the timing.
  const std::string pipeline =
      "set -o pipefail; psql -X -q -v ON_ERROR_STOP=1 -h " + shellQuote(p.host) + " -p " + shellQuote(p.port) + " -U " +
      shellQuote(p.user) + " -d " + shellQuote(p.database) + " -c " +
      shellQuote("COPY (" + pipeSelect(script) + ") TO STDOUT") +
      " | mariadb --no-defaults --local-infile=1 -h " + shellQuote(m.host) + " -P " + shellQuote(m.port) + " -u " +
      shellQuote(m.user) + " " + shellQuote(m.database) + " -e " +
      shellQuote("LOAD DATA LOCAL INFILE '/dev/stdin' INTO TABLE " + std::string(kTable) + " CHARACTER SET utf8mb4 " +
                 plan.targetColumns);
  // Both clients read their password from these variables, which keeps it out of the command line
  // that process listings show.
  const std::vector<std::string> secrets = {"PGPASSWORD=" + p.password, "MYSQL_PWD=" + m.password};

  std::vector<Figures> all;
  for (qb::CopyPath path : paths) all.push_back(Figures{path, "", {}});
  long pipePeakKiB = 0;
  for (int rep = 0; rep < reps; ++rep) {
    // Needed anew in every round: the last path of the round before may have switched it off, and
    // the pipe cannot load without it.
    my.execute("SET GLOBAL local_infile = 1");
    recreateTarget(my, script);
    const ChildResult pipeRun = runChild({"/bin/bash", "-c", pipeline}, secrets);
    // Has to be taken now, because the first path's recreateTarget drops the table the pipe has
    // filled.
    const std::string pipeSum = checksum(my, script);
    pipePeakKiB = std::max(pipePeakKiB, pipeRun.maxRssKiB);

    for (Figures& f : all) {
      f.pipe = std::min(f.pipe, pipeRun.seconds);
      my.execute(std::string("SET GLOBAL local_infile = ") + (f.path == qb::CopyPath::LoadData ? "1" : "0"));
      recreateTarget(my, script);
      // The copy runs in a fresh process of this same program, so its peak memory holds nothing
      // from the parent or from earlier paths.
      const ChildResult copyRun = runChild({self, "--copy-child", std::string(qb::copyPathName(f.path))}, {});
      std::istringstream out(copyRun.output);
      double call = 0;
      long baseline = 0;
      out >> call >> baseline >> f.used;
      // Both times are replaced together, so the rows per second come from the same run as the
      // copy time shown.
      if (copyRun.seconds < f.copy) {
        f.copy = copyRun.seconds;
        f.copyCall = call;
      }
      // Both are wall clocks around a whole process, so each side includes starting up and
      // connecting.
      f.ratios.push_back(copyRun.seconds / pipeRun.seconds);
      f.peakKiB = std::max(f.peakKiB, copyRun.maxRssKiB);
      f.baselineKiB = std::max(f.baselineKiB, baseline);
      f.identical = f.identical && checksum(my, script) == pipeSum;
    }
  }
  my.execute("SET GLOBAL local_infile = 1");
  // The pipe's peak is known only after the last round, and every path shares it.
  for (Figures& f : all) f.pipePeakKiB = pipePeakKiB;
  return all;
}

struct Size {
  long rows;
  int reps;
};

// "1000000:3,5000000:1"; a size without ":R" runs once.
std::vector<Size> parseSizes(const std::string& text) {
  std::vector<Size> sizes;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, ',');) {
    // Without a colon find returns npos, and substr(0, npos) takes the whole item:
    // "1000000:3,30000" gives 1000000 rows three times and 30000 rows once. Text that is no number
    // makes stol throw, which ends the program with status 2.
    const size_t colon = item.find(':');
    sizes.push_back({std::stol(item.substr(0, colon)), colon == std::string::npos ? 1 : std::stoi(item.substr(colon + 1))});
  }
  return sizes;
}

// Keeps the order given, which is also the order in which the paths run within a round.
std::vector<qb::CopyPath> parsePaths(const std::string& text) {
  std::vector<qb::CopyPath> paths;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, ',');) paths.push_back(pathNamed(item));
  return paths;
}

}  // namespace

// Runs either as the parent, which creates tables, starts the contenders and prints the figures,
// or as the child of one timed copy. A failure in the child ends with status 2, which runChild in
// the parent turns into an exception that stops the benchmark.
int main(int argc, char** argv) {
  try {
    if (argc > 2 && std::string(argv[1]) == "--copy-child") return runCopyChild(pathNamed(argv[2]));
    std::vector<Size> sizes = {{1000000, 3}, {5000000, 1}};
    std::vector<Size> wideSizes = {{30000, 3}};
    std::vector<qb::CopyPath> paths(std::begin(kAllPaths), std::end(kAllPaths));
    bool largeValues = true;
    for (int i = 1; i + 1 < argc; i += 2) {
      const std::string opt = argv[i];
      if (opt == "--rows") sizes = parseSizes(argv[i + 1]);
      else if (opt == "--wide-rows") wideSizes = parseSizes(argv[i + 1]);
      else if (opt == "--paths") paths = parsePaths(argv[i + 1]);
      else if (opt == "--large-values") largeValues = std::string(argv[i + 1]) != "0";
      else throw std::runtime_error("unknown option " + opt);
    }
    // This is how a row count of 0 leaves the wide table out; the check applies to that list only.
    std::erase_if(wideSizes, [](const Size& s) { return s.rows <= 0; });
    const std::string self = "/proc/self/exe";
    char path[4096];
    const ssize_t len = readlink(self.c_str(), path, sizeof path - 1);
    if (len <= 0) throw std::runtime_error("cannot find this program");
    // readlink writes no terminator, hence the byte held back in the size passed to it.
    path[len] = '\0';

    qb::PgConnection pg;
    qb::MyConnection my;
    pg.open(qb::buildSourceString(boxes("QB_PG_")));
    my.open(qb::buildTargetString(boxes("QB_MY_")));

    struct Line {
      std::string table;
      long rows;
      Figures f;
    };
    std::vector<Line> lines;
    std::printf("%-7s %9s %4s %-16s %8s %8s %9s %9s %9s %9s %9s %s\n", "table", "rows", "reps", "path", "pipe s",
                "copy s", "ratio min", "ratio med", "rows/s", "peak MiB", "base MiB", "same data");
    const auto run = [&](const char* table, const std::vector<Size>& list, Kind kind) {
      for (const Size& size : list)
        for (const Figures& f : measure(path, pg, my, size.rows, size.reps, kind, paths)) {
          // Rows per second divide by the child's own timing, without process start and
          // connecting, while the seconds and ratios use the wall clock: 1000000 rows in a
          // 4-second call show 250000.
          std::printf("%-7s %9ld %4d %-16s %8.2f %8.2f %9.3f %9.3f %9.0f %9.1f %9.1f %s\n", table, size.rows, size.reps,
                      f.used.c_str(), f.pipe, f.copy, *std::min_element(f.ratios.begin(), f.ratios.end()),
                      median(f.ratios), size.rows / f.copyCall, f.peakKiB / 1024.0, f.baselineKiB / 1024.0,
                      f.identical ? "yes" : "NO");
          // A size can take minutes; flushing shows each line at once even when the output goes to
          // a file.
          std::fflush(stdout);
          lines.push_back({table, size.rows, f});
        }
    };
    run("narrow", sizes, Kind::Narrow);
    run("wide", wideSizes, Kind::Wide);
    if (largeValues) {
      // The INSERT paths carry a row in one packet: room for the largest.
      std::vector<std::optional<std::string>> row;
      qb::MyResult shown = my.query("SELECT @@GLOBAL.max_allowed_packet");
      const std::string packet = shown.next(row) && row.at(0) ? *row[0] : "67108864";
      // A session takes its packet limit from the global value when it connects, so the children
      // started from here on get the larger one.
      my.execute("SET GLOBAL max_allowed_packet = 1073741824");
      run("bytes", {{1, 1}}, Kind::Bytes);
      run("texts", {{4, 1}}, Kind::Texts);
      my.execute("SET GLOBAL max_allowed_packet = " + packet);
      for (const Line& l : lines) {
        if (l.table != "bytes" && l.table != "texts") continue;
        // In KiB, to match the peaks: 200 MiB is 204800, so a peak of 409600 KiB prints as 2.00.
        const double largest = static_cast<double>(l.table == "bytes" ? kLargeBytes : kLargeText) / 1024.0;
        std::printf("peak RSS %s %s over its largest value: copy %.2f, the pipe's largest process %.2f, "
                    "copy / pipe %.2f\n",
                    l.table.c_str(), l.f.used.c_str(), static_cast<double>(l.f.peakKiB) / largest,
                    static_cast<double>(l.f.pipePeakKiB) / largest,
                    static_cast<double>(l.f.peakKiB) / static_cast<double>(l.f.pipePeakKiB));
      }
    }
    // Memory of the largest size over the smallest, per table and path.
    for (const Line& small : lines) {
      // Looks for the line with the most rows for the same table and path. With the default sizes
      // the 1000000-row line finds the 5000000-row one and prints their ratio; a result near 1
      // means memory does not grow with the row count.
      const Line* big = &small;
      bool smallest = true;
      for (const Line& other : lines) {
        if (other.table != small.table || other.f.path != small.f.path) continue;
        // A line with a smaller sibling prints nothing, so each table and path gets its comparison
        // from its smallest size.
        if (other.rows < small.rows) smallest = false;
        if (other.rows > big->rows) big = &other;
      }
      // Still pointing at itself means that no larger size was run, so there is nothing to
      // compare.
      if (smallest && big != &small)
        std::printf("peak RSS %s %s, %ld rows over %ld rows: %.3f\n", small.table.c_str(), small.f.used.c_str(),
                    big->rows, small.rows, static_cast<double>(big->f.peakKiB) / static_cast<double>(small.f.peakKiB));
    }
    bool ok = true;
    // A copy that took another path than the one asked for fails the run as well, even with
    // identical data, since its figures would describe the wrong path.
    for (const Line& l : lines) ok = ok && l.f.identical && l.f.used == qb::copyPathName(l.f.path);
    // Status 1 means the benchmark ran to its end but a result did not hold; 2, below, means it
    // could not finish.
    return ok ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qb_bench: %s\n", e.what());
    return 2;
  }
}
