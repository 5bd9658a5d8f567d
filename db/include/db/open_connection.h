#pragma once

#include <libpq-fe.h>
#include <mysql.h>

#include <chrono>
#include <memory>

namespace qb {

// One open server connection as another thread can reach it: a descriptor of its own for the
// connection's socket (a duplicate, so it names the same socket whatever the library does with its
// own) and, for PostgreSQL, the key that cancels its running command. It belongs to the process's
// open connections from construction to destruction. Move-only.
class OpenConnection {
 public:
  OpenConnection() noexcept;
  explicit OpenConnection(PGconn* conn);
  explicit OpenConnection(MYSQL* m);
  OpenConnection(OpenConnection&&) noexcept;
  OpenConnection& operator=(OpenConnection&&) noexcept;
  ~OpenConnection();

  // Whether the server has sent nothing on the socket for `limit` or longer. False when that cannot
  // be told (a local socket).
  bool silentFor(std::chrono::seconds limit) const noexcept;

  struct Entry;

 private:
  std::shared_ptr<Entry> entry_;
};

// Cuts every open connection of the process: shuts each socket down, so that a read or write
// blocked on a server that stopped answering returns at once as a lost connection, then asks each
// PostgreSQL server to cancel its running command. Any thread; not from a signal handler.
void interruptOpenConnections() noexcept;

}  // namespace qb
