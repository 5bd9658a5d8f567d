// Times the row copy of one table against the reference pipe
//   psql -c "COPY (SELECT ...) TO STDOUT" | mariadb -e "LOAD DATA LOCAL INFILE '/dev/stdin' ..."
// over the same table on the same servers, in the same run, and reports the copy's peak memory.
//
//   qb_bench [--rows 1000000,5000000] [--reps N]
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

#include "copy/plan.h"
#include "copy/row_copy.h"
#include "convert/names.h"
#include "convert/table_script.h"
#include "db/connection_string.h"
#include "db/mysql.h"
#include "db/pg.h"
#include "db/source_table.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kTable = "bench_rows";

std::string env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) throw std::runtime_error(std::string(name) + " is not set (run under scripts/bench.sh)");
  return v;
}

qb::ConnectionBoxes boxes(const char* prefix) {
  auto var = [&](const char* what) { return env((std::string(prefix) + what).c_str()); };
  return {var("HOST"), var("PORT"), var("DATABASE"), var("USER"), var("PASSWORD")};
}

// Progress that is never looked at.
class SilentProgress final : public qb::CopyProgress {
 public:
  void setProgress(int) override {}
  void yield() override {}
  bool stopRequested() const override { return false; }
};

// The benchmark table as a conversion sees it: its destination script and what its copy reads.
struct Described {
  std::string script;
  qb::CopyTable copy;
};

Described describe(qb::PgConnection& pg) {
  const qb::SourceTable source = qb::readSourceTable(pg, qb::TableRef::listed(kTable));
  const qb::DestinationNames names = qb::destinationNames(source);
  return {qb::BuildTableScript(source, names, false), qb::copyTableOf(source, names.table, names.columns)};
}

long rssKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

// The child: one CopyRows of the table. Prints its own time and its memory before the copy.
int runCopyChild() {
  qb::PgConnection source;
  qb::MyConnection target;
  source.open(qb::buildSourceString(boxes("QB_PG_")));
  target.open(qb::buildTargetString(boxes("QB_MY_")));
  const Described table = describe(source);
  const long before = rssKiB();
  SilentProgress progress;
  const auto start = Clock::now();
  qb::MyTransaction transaction(target);
  qb::CopyRows(source, transaction, table.copy, 0, progress);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::cout << seconds << " " << before << std::endl;
  return 0;
}

struct ChildResult {
  double seconds = 0;  // wall clock from start to exit
  long maxRssKiB = 0;
  std::string output;
};

// Runs argv with extra environment entries; its standard output is captured.
ChildResult runChild(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv) {
  std::vector<std::string> envStrings;
  for (char** e = environ; *e; ++e) envStrings.emplace_back(*e);
  envStrings.insert(envStrings.end(), extraEnv.begin(), extraEnv.end());
  std::vector<char*> envp, args;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argvCopy = argv;
  for (auto& s : argvCopy) args.push_back(s.data());
  args.push_back(nullptr);

  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);
  pid_t pid = 0;
  const auto start = Clock::now();
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    throw std::runtime_error(std::string("cannot start ") + args[0] + ": " + std::strerror(rc));
  }
  ChildResult result;
  char buffer[4096];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) result.output.append(buffer, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  result.maxRssKiB = usage.ru_maxrss;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(argv.back() + " failed");
  return result;
}

std::string shellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

void createSource(qb::PgConnection& pg, long rows) {
  pg.exec(std::string("SET client_min_messages = warning; DROP TABLE IF EXISTS ") + kTable);
  pg.exec(std::string("CREATE TABLE ") + kTable +
          " (id serial PRIMARY KEY, name varchar(40), amount numeric(12,2), qty integer, flag boolean, "
          "ts timestamp, note text)");
  pg.exec(std::string("INSERT INTO ") + kTable +
          " (name, amount, qty, flag, ts, note) SELECT left(md5(i::text), 5 + i % 35), "
          "((i::bigint * 7919) % 100000000) / 100.0 - 500000, (i::bigint * 104729) % 2000000 - 1000000, i % 3 = 0, "
          "timestamp '2000-01-01' + i * interval '17 seconds', "
          "left(md5(i::text) || md5((i + 1)::text), i % 50) FROM generate_series(1, " + std::to_string(rows) + ") i");
  // Set hint bits and statistics now, so neither contender pays for them.
  pg.exec(std::string("VACUUM (FREEZE, ANALYZE) ") + kTable);
}

void recreateTarget(qb::MyConnection& my, const Described& table) {
  my.execute(std::string("DROP TABLE IF EXISTS ") + kTable);
  my.execute(table.script);
}

std::string checksum(qb::MyConnection& my) {
  qb::MyResult r = my.query(std::string("SELECT CONCAT_WS(' ', COUNT(*), SUM(id), SUM(amount), SUM(qty), SUM(flag), "
                                        "SUM(CRC32(CONCAT_WS('|', id, name, amount, qty, flag, ts, note)))) FROM ") +
                            kTable);
  std::vector<std::optional<std::string>> row;
  return r.next(row) && row[0] ? *row[0] : "?";
}

struct Figures {
  double pipe = 1e9, copy = 1e9, copyCall = 1e9;
  long peakKiB = 0, baselineKiB = 0;
  bool identical = true;
};

Figures measure(const std::string& self, qb::PgConnection& pg, qb::MyConnection& my, long rows, int reps) {
  createSource(pg, rows);
  const Described script = describe(pg);
  const qb::CopyPlan plan = qb::makeCopyPlan(script.copy);
  const qb::ConnectionBoxes p = boxes("QB_PG_"), m = boxes("QB_MY_");
  const std::string pipeline =
      "set -o pipefail; psql -X -q -v ON_ERROR_STOP=1 -h " + shellQuote(p.host) + " -p " + shellQuote(p.port) + " -U " +
      shellQuote(p.user) + " -d " + shellQuote(p.database) + " -c " + shellQuote("COPY (" + plan.select + ") TO STDOUT") +
      " | mariadb --no-defaults --local-infile=1 -h " + shellQuote(m.host) + " -P " + shellQuote(m.port) + " -u " +
      shellQuote(m.user) + " " + shellQuote(m.database) + " -e " +
      shellQuote("LOAD DATA LOCAL INFILE '/dev/stdin' INTO TABLE " + std::string(kTable) + " CHARACTER SET utf8mb4 " +
                 plan.targetColumns);
  const std::vector<std::string> secrets = {"PGPASSWORD=" + p.password, "MYSQL_PWD=" + m.password};

  Figures f;
  std::string pipeSum;
  for (int rep = 0; rep < reps; ++rep) {
    recreateTarget(my, script);
    const ChildResult pipeRun = runChild({"/bin/bash", "-c", pipeline}, secrets);
    f.pipe = std::min(f.pipe, pipeRun.seconds);
    pipeSum = checksum(my);

    recreateTarget(my, script);
    const ChildResult copyRun = runChild({self, "--copy-child"}, {});
    std::istringstream out(copyRun.output);
    double call = 0;
    long baseline = 0;
    out >> call >> baseline;
    if (copyRun.seconds < f.copy) {
      f.copy = copyRun.seconds;
      f.copyCall = call;
    }
    f.peakKiB = std::max(f.peakKiB, copyRun.maxRssKiB);
    f.baselineKiB = std::max(f.baselineKiB, baseline);
    f.identical = f.identical && checksum(my) == pipeSum;
  }
  return f;
}

std::vector<long> parseRows(const std::string& text) {
  std::vector<long> rows;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, ',');) rows.push_back(std::stol(item));
  return rows;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc > 1 && std::string(argv[1]) == "--copy-child") return runCopyChild();
    std::vector<long> sizes = {1000000, 5000000};
    int reps = 1;
    for (int i = 1; i + 1 < argc; i += 2) {
      const std::string opt = argv[i];
      if (opt == "--rows") sizes = parseRows(argv[i + 1]);
      else if (opt == "--reps") reps = std::max(1, std::atoi(argv[i + 1]));
      else throw std::runtime_error("unknown option " + opt);
    }
    const std::string self = "/proc/self/exe";
    char path[4096];
    const ssize_t len = readlink(self.c_str(), path, sizeof path - 1);
    if (len <= 0) throw std::runtime_error("cannot find this program");
    path[len] = '\0';

    qb::PgConnection pg;
    qb::MyConnection my;
    pg.open(qb::buildSourceString(boxes("QB_PG_")));
    my.open(qb::buildTargetString(boxes("QB_MY_")));

    std::vector<Figures> all;
    std::printf("%10s %9s %9s %11s %7s %10s %9s %9s %s\n", "rows", "pipe s", "copy s", "CopyRows s", "ratio",
                "rows/s", "peak MiB", "base MiB", "same data");
    for (long rows : sizes) {
      const Figures f = measure(path, pg, my, rows, reps);
      all.push_back(f);
      std::printf("%10ld %9.2f %9.2f %11.2f %7.3f %10.0f %9.1f %9.1f %s\n", rows, f.pipe, f.copy, f.copyCall,
                  f.copy / f.pipe, rows / f.copyCall, f.peakKiB / 1024.0, f.baselineKiB / 1024.0,
                  f.identical ? "yes" : "NO");
      std::fflush(stdout);
    }
    if (all.size() >= 2)
      std::printf("peak RSS, last size over first: %.3f\n",
                  static_cast<double>(all.back().peakKiB) / static_cast<double>(all.front().peakKiB));
    bool ok = true;
    for (const Figures& f : all) ok = ok && f.identical;
    return ok ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qb_bench: %s\n", e.what());
    return 2;
  }
}
