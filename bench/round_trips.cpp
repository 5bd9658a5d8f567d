// Counts the statements a conversion run sends to each server, per table, from the servers' own
// statement logs: PostgreSQL's log_statement=all (server.log, lines of the run's backend) and
// MariaDB's general log (mysql.general_log, rows of the run's thread). The run is the window's
// default mode (Create Schema + Copy Data, no Drop/Delete) over --tables tables of --rows rows, the
// listing ("1:List Tables": the tables and a count of each) included.
//
// Needs the throwaway servers of scripts/with-test-servers.sh: the PostgreSQL log settings are
// changed as the superuser over the servers' local socket, and put back at the end.

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/listing.h"
#include "window/conversion_port.h"
#include "window/run.h"
#include "db/connection_string.h"
#include "db/mysql.h"
#include "db/pg.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) throw std::runtime_error(std::string(name) + " is not set (run under scripts/with-test-servers.sh)");
  return v;
}

qb::ConnectionBoxes boxes(const char* prefix) {
  auto var = [&](const char* what) { return env((std::string(prefix) + what).c_str()); };
  return {var("HOST"), var("PORT"), var("DATABASE"), var("USER"), var("PASSWORD")};
}

// The window in its default mode, every listed table selected; boxes are printed, not shown.
class Window final : public qb::ConversionPort {
 public:
  std::vector<qb::ListedTable> tables;
  std::vector<std::string> statuses;
  int boxes = 0;

  void showMessage(const std::string& text, const std::string& title, qb::MessageIcon) override {
    ++boxes;
    if (text != "Done") std::cerr << title << ": " << text << "\n";
  }
  void setPointer(qb::Pointer) override {}
  int tableRowCount() const override { return static_cast<int>(tables.size()); }
  qb::ListedTable listedTable(int row) const override { return tables.at(row); }
  bool tableSelected(int) const override { return true; }
  void setTableStatus(int row, const std::string& text) override { statuses.at(row) = text; }
  void scrollToTable(int) override {}
  bool schemaChecked() const override { return true; }
  bool addColumnsChecked() const override { return false; }
  bool eraseChecked() const override { return false; }
  bool copyChecked() const override { return true; }
  void appendSchemaText(const std::string&) override {}
  void appendIndexText(const std::string&) override {}
  void appendConstraintText(const std::string&) override {}
  void setProgress(int) override {}
  void yield() override {}
  bool stopRequested() const override { return false; }
};

std::string tableName(int i) {
  std::string n = std::to_string(i);
  return "rt_" + std::string(5 - std::min<size_t>(5, n.size()), '0') + n;
}

void createSource(qb::PgConnection& pg, int tables, int rows) {
  pg.exec("SET client_min_messages = warning");
  pg.exec("DO $$ BEGIN FOR i IN 0.." + std::to_string(tables - 1) +
          " LOOP EXECUTE format('DROP TABLE IF EXISTS rt_%s; CREATE TABLE rt_%s (id serial PRIMARY KEY, "
          "name varchar(40) NOT NULL, amount numeric(12,2), created timestamp DEFAULT now()); "
          "INSERT INTO rt_%s (name, amount, created) SELECT ''n'' || g, g / 7.0, now() FROM generate_series(1, " +
          std::to_string(rows) + ") g', lpad(i::text, 5, '0'), lpad(i::text, 5, '0'), lpad(i::text, 5, '0')); "
          "END LOOP; END $$");
}

void dropTargets(qb::MyConnection& my, int tables) {
  std::string sql = "DROP TABLE IF EXISTS ";
  for (int i = 0; i < tables; ++i) sql += (i ? "," : "") + tableName(i);
  my.execute(sql);
}

// PostgreSQL's superuser over the local socket (trust), for the log settings.
qb::PgConnection adminConnection() {
  qb::PgConnection pg;
  pg.open("SERVER=" + qb::odbcValue(env("QB_SERVERS_DIR") + "/pg") + ";PORT=" + env("QB_PG_PORT") +
          ";DATABASE=postgres;UID=postgres;");
  return pg;
}

void setPgLogging(qb::PgConnection& admin, bool on) {
  admin.exec(on ? "ALTER SYSTEM SET log_statement = 'all'" : "ALTER SYSTEM RESET log_statement");
  admin.exec(on ? "ALTER SYSTEM SET log_line_prefix = '%p|'" : "ALTER SYSTEM RESET log_line_prefix");
  admin.exec("SELECT pg_reload_conf()");
}

// Statements the backend logged after the given offset of the log: simple queries ("statement:")
// and executions of the extended protocol ("execute").
long pgStatements(const std::string& logPath, std::streamoff from, int pid) {
  std::ifstream log(logPath);
  log.seekg(from);
  const std::string prefix = std::to_string(pid) + "|";
  long n = 0;
  for (std::string line; std::getline(log, line);)
    if (line.rfind(prefix, 0) == 0 &&
        (line.find("LOG:  statement: ") != std::string::npos || line.find("LOG:  execute ") != std::string::npos))
      ++n;
  return n;
}

std::streamoff fileSize(const std::string& path) {
  std::ifstream f(path, std::ios::ate);
  return f ? static_cast<std::streamoff>(f.tellg()) : 0;
}

// The statements of the run's first table, as each server logged them.
void showFirstTable(const std::string& pgLogPath, std::streamoff from, int pid, qb::MyConnection& my,
                    unsigned long thread, long pgOpened, long myOpened, long pgPer, long myPer) {
  std::ifstream log(pgLogPath);
  log.seekg(from);
  const std::string prefix = std::to_string(pid) + "|";
  long n = 0;
  std::cout << "PostgreSQL, first table:\n";
  for (std::string line; std::getline(log, line) && n < pgOpened + pgPer;) {
    if (line.rfind(prefix, 0) != 0) continue;
    if (line.find("LOG:  statement: ") == std::string::npos && line.find("LOG:  execute ") == std::string::npos) continue;
    if (n++ >= pgOpened) std::cout << "  " << line.substr(prefix.size(), 110) << "\n";
  }
  qb::MyResult r = my.query("SELECT LEFT(REPLACE(CONVERT(argument USING utf8mb4), '\\n', ' '), 110) FROM mysql.general_log "
                            "WHERE command_type = 'Query' AND thread_id = " + std::to_string(thread) +
                            " ORDER BY event_time LIMIT " + std::to_string(myOpened) + ", " + std::to_string(myPer));
  std::cout << "MariaDB, first table:\n";
  std::vector<std::optional<std::string>> row;
  while (r.next(row)) std::cout << "  " << row[0].value_or("NULL") << "\n";
}

long myStatements(qb::MyConnection& my, unsigned long thread) {
  qb::MyResult r = my.query("SELECT COUNT(*) FROM mysql.general_log WHERE command_type = 'Query' AND thread_id = " +
                            std::to_string(thread));
  std::vector<std::optional<std::string>> row;
  return r.next(row) && row[0] ? std::stol(*row[0]) : -1;
}

struct Counts {
  long pg = 0, my = 0;
};

int run(int tables, int rows, bool show) {
  qb::PgConnection pg;
  qb::MyConnection my;
  pg.open(qb::buildSourceString(boxes("QB_PG_")));
  my.open(qb::buildTargetString(boxes("QB_MY_")));
  std::cout << "creating " << tables << " tables of " << rows << " rows" << std::endl;
  createSource(pg, tables, rows);
  dropTargets(my, tables);

  qb::PgConnection admin = adminConnection();
  const std::string pgLog = env("QB_SERVERS_DIR") + "/pg/server.log";
  setPgLogging(admin, true);
  my.execute("SET GLOBAL general_log = 0; TRUNCATE TABLE mysql.general_log; SET GLOBAL log_output = 'TABLE'; "
             "SET GLOBAL general_log = 1");

  // The window's two connections, opened as "1:List Tables" opens them.
  const std::streamoff logStart = fileSize(pgLog);
  qb::PgConnection source;
  qb::MyConnection target;
  source.open(qb::buildSourceString(boxes("QB_PG_")));
  target.open(qb::buildTargetString(boxes("QB_MY_")));
  const int pid = PQbackendPID(source.handle());
  const unsigned long thread = mysql_thread_id(target.handle());
  const Counts opened{pgStatements(pgLog, logStart, pid), myStatements(my, thread)};

  // "1:List Tables": the listing and a count of each table, on the window's source connection.
  Window window;
  const auto start = Clock::now();
  for (qb::ListedTable& t : qb::ListedTables(source)) {
    if (!t.name.starts_with("rt_")) continue;
    t.rows = qb::countListedRows(source, t);
    window.tables.push_back(std::move(t));
  }
  window.statuses.resize(window.tables.size());
  qb::RunConversion(source, target, window);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  source.close();
  target.close();

  my.execute("SET GLOBAL general_log = 0");
  setPgLogging(admin, false);
  const Counts total{pgStatements(pgLog, logStart, pid), myStatements(my, thread)};
  if (show)
    showFirstTable(pgLog, logStart, pid, my, thread, opened.pg, opened.my, (total.pg - opened.pg) / tables,
                   (total.my - opened.my) / tables);
  my.execute("TRUNCATE TABLE mysql.general_log; SET GLOBAL log_output = 'FILE'");

  int ok = 0;
  for (const auto& s : window.statuses) ok += s == "Ok!";
  const double pgPer = double(total.pg - opened.pg) / tables, myPer = double(total.my - opened.my) / tables;
  std::cout << "tables converted: " << ok << " of " << tables << "\n"
            << "at connect: PostgreSQL " << opened.pg << ", MariaDB " << opened.my << " statements\n"
            << "per table: PostgreSQL " << pgPer << ", MariaDB " << myPer << ", together " << pgPer + myPer
            << " statements\n"
            << "time per table: " << seconds * 1000.0 / tables << " ms\n";
  dropTargets(my, tables);
  return ok == tables ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  int tables = 1000, rows = 100;
  bool show = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--show") show = true;
    else if (arg == "--tables" && i + 1 < argc) tables = std::stoi(argv[++i]);
    else if (arg == "--rows" && i + 1 < argc) rows = std::stoi(argv[++i]);
  }
  try {
    return run(tables, rows, show);
  } catch (const std::exception& e) {
    std::cerr << "failed: " << e.what() << "\n";
    return 2;
  }
}
