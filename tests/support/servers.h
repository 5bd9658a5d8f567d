#pragma once

#include <string>

#include "db/connection_string.h"
#include "db/mysql.h"
#include "db/pg.h"

namespace qb::test {

// Addresses and credentials of the throwaway servers (scripts/with-test-servers.sh). Never print the
// passwords.
struct ServerEnv {
  ConnectionBoxes pg;   // database "qb"
  ConnectionBoxes my;   // database "qb"
  std::string pgSocketDir;  // PostgreSQL's local socket, where its superuser "postgres" is trusted
};

// The servers' environment, or nullptr when the QB_* variables are missing.
const ServerEnv* serverEnv();

// True under CI (CI=true), where a missing server is a failure rather than a skip.
bool underCi();

// One server's scratch database, created at construction and dropped at destruction; nothing when
// the servers are missing.
class PgScratchDatabase {
 public:
  // `options` follow CREATE DATABASE name, as ENCODING 'LATIN1' ...
  explicit PgScratchDatabase(const std::string& name, const std::string& options = {});
  ~PgScratchDatabase();
  PgScratchDatabase(const PgScratchDatabase&) = delete;
  PgScratchDatabase& operator=(const PgScratchDatabase&) = delete;

 private:
  std::string name_;  // empty when nothing was created
};

class MyScratchDatabase {
 public:
  explicit MyScratchDatabase(const std::string& name);
  ~MyScratchDatabase();
  MyScratchDatabase(const MyScratchDatabase&) = delete;
  MyScratchDatabase& operator=(const MyScratchDatabase&) = delete;

 private:
  std::string name_;
};

// A fresh pair of databases for one test: a PostgreSQL database and a MySQL database of the same
// unique name, dropped again at destruction. Boxes point at them. Each database has its own owner,
// so a failure creating the second still drops the first.
class ScratchDatabases {
 public:
  ScratchDatabases();
  explicit ScratchDatabases(std::string name);
  ScratchDatabases(const ScratchDatabases&) = delete;
  ScratchDatabases& operator=(const ScratchDatabases&) = delete;

  const std::string& name() const { return name_; }
  ConnectionBoxes pgBoxes() const;
  ConnectionBoxes myBoxes() const;
  // Connections opened on the scratch databases (opened on first use), for setting up and checking.
  PgConnection& pg();
  MyConnection& my();
  // Runs SQL on the scratch databases (several statements allowed).
  void pgExec(const std::string& sql);
  void myExec(const std::string& sql);
  // First column of the first row of a MySQL query, or "NULL".
  std::string myScalar(const std::string& sql);
  std::string pgScalar(const std::string& sql);

 private:
  std::string name_;
  PgScratchDatabase pgDatabase_;
  MyScratchDatabase myDatabase_;
  // Closed before their databases are dropped.
  PgConnection pg_;
  MyConnection my_;
};

// The window's two connections on the scratch databases, apart from the ones a test uses to set
// up and check.
struct WindowConnections {
  PgConnection source;
  MyConnection target;
  explicit WindowConnections(ScratchDatabases& db) {
    source.open(buildSourceString(db.pgBoxes()));
    target.open(buildTargetString(db.myBoxes()));
  }
};

}  // namespace qb::test

// Skips the test when the servers are not there, fails it under CI.
#define QB_REQUIRE_SERVERS()                                                            \
  do {                                                                                  \
    if (!::qb::test::serverEnv()) {                                                     \
      if (::qb::test::underCi()) FAIL() << "test servers missing (QB_* not set) under CI"; \
      GTEST_SKIP() << "no test servers: run under scripts/with-test-servers.sh";       \
    }                                                                                   \
  } while (0)
