#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "cli/options.h"
#include "cli/uri.h"
#include "db/mysql.h"
#include "db/pg.h"

namespace qb::cli {

// How every job reaches both servers, worked out once from the options.
class Endpoints {
 public:
  // Parses both addresses and reads the destination's password from --to-password-file or
  // MYSQL_PWD. Throws UsageError. --timeout becomes the destination's read and write timeouts and
  // the source's TCP timeouts (keepalives and tcp_user_timeout; an address's own settings win).
  explicit Endpoints(const Options& options);

  // Opens the source and the destination. When no password was to be had and a server asks for one,
  // asks once on the terminal, naming the account, host, port and side (never with --no-password).
  // Throws UsageError naming the side that failed and, for a failed login, where that side's
  // password comes from; for a server not reached, its host and port and the usual causes; for the
  // other side's server at the address, that it answers as that one.
  void open(PgConnection& source, MyConnection& target);
  // The source alone, as open() reaches it.
  void openSourceOnly(PgConnection& source);
  // The destination alone, as open() reaches it (the password asked for once already). A database
  // that is not there is created with --create-database; without it, the UsageError names the
  // CREATE DATABASE to run.
  void openTarget(MyConnection& target);
  // Opens a session again after its server was lost, as the first opening reached it (a password
  // typed then is used again; nothing is asked, no database made). Throws the server's DbError.
  void reopen(PgConnection& source);
  void reopen(MyConnection& target);

 private:
  Keywords source_;
  TargetAddress target_;
  std::chrono::seconds silence_;
  void openSource(PgConnection& source);
  void openTargetAt(MyConnection& target, const std::string& database);
  std::string targetWhere() const;  // "host:port" or the socket, for prompts and messages

  std::string options_;  // the destination string's option-file keywords
  bool noPassword_;
  bool createDatabase_;
  Conventions conventions_;  // the run's, whose collation a created database takes
  bool sourcePrompted_ = false;
  std::optional<std::string> password_;
  bool prompted_ = false;
};

// The timeouts the two sessions run under, as their servers report them, for -v. Throws DbError.
std::string sessionSettingsLine(PgConnection& source, MyConnection& target);

// The statement that makes the destination database: utf8mb4 with the collation of the run's tables.
std::string createDatabaseStatement(const std::string& database, const std::string& collation);

}  // namespace qb::cli
