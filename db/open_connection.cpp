/*
 * Keeps a process-wide set of open database sockets, so that one call from another thread can shut
 * them all down. An OpenConnection made from a client handle puts a shared Entry into the set and
 * takes it out again when it is destroyed or overwritten. interruptOpenConnections copies the set
 * under the mutex and works on the copy without the lock, so slow network calls never hold up
 * connections being opened or closed.
 */
#include "db/open_connection.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <set>
#include <vector>

namespace qb {

struct OpenConnection::Entry {
  // Duplicates the descriptor, so the entry closes its own copy and leaves the original to the
  // client library. A negative socket or a failed duplication leaves fd at -1, which later steps
  // skip.
  explicit Entry(int socket, PGcancel* key = nullptr) noexcept
      : fd(socket < 0 ? -1 : ::fcntl(socket, F_DUPFD_CLOEXEC, 0)), cancel(key) {}
  ~Entry() {
    if (fd >= 0) ::close(fd);
    if (cancel) PQfreeCancel(cancel);
  }
  Entry(const Entry&) = delete;
  Entry& operator=(const Entry&) = delete;
  const int fd;
  PGcancel* const cancel;
};

namespace {

struct Registry {
  std::mutex mutex;
  std::set<std::shared_ptr<OpenConnection::Entry>> entries;
};

// Never destroyed: a stop's thread may still walk it while the program exits.
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

std::shared_ptr<OpenConnection::Entry> enter(std::shared_ptr<OpenConnection::Entry> entry) {
  Registry& r = registry();
  const std::lock_guard lock(r.mutex);
  r.entries.insert(entry);
  return entry;
}

void leave(const std::shared_ptr<OpenConnection::Entry>& entry) noexcept {
  if (!entry) return;
  Registry& r = registry();
  const std::lock_guard lock(r.mutex);
  r.entries.erase(entry);
}

}  // namespace

OpenConnection::OpenConnection() noexcept = default;

OpenConnection::OpenConnection(PGconn* conn)
    : entry_(enter(std::make_shared<Entry>(PQsocket(conn), PQgetCancel(conn)))) {}

OpenConnection::OpenConnection(MYSQL* m) : entry_(enter(std::make_shared<Entry>(mysql_get_socket(m)))) {}

OpenConnection::OpenConnection(OpenConnection&& other) noexcept = default;

OpenConnection& OpenConnection::operator=(OpenConnection&& other) noexcept {
  if (this != &other) {
    // The old entry has to leave the set before entry_ is overwritten: the set holds a reference
    // of its own and would keep the descriptor open.
    leave(entry_);
    entry_ = std::move(other.entry_);
  }
  return *this;
}

OpenConnection::~OpenConnection() { leave(entry_); }

bool OpenConnection::silentFor(std::chrono::seconds limit) const noexcept {
  // False also covers "not known": no entry, no descriptor or a failed query. With a limit of 30
  // seconds, 30000 ms since the last data gives true and 29999 gives false.
  if (!entry_ || entry_->fd < 0) return false;
  tcp_info info{};
  socklen_t size = sizeof info;
  if (::getsockopt(entry_->fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return false;
  return std::chrono::milliseconds(info.tcpi_last_data_recv) >= limit;
}

void interruptOpenConnections() noexcept {
  std::vector<std::shared_ptr<OpenConnection::Entry>> entries;
  {
    Registry& r = registry();
    const std::lock_guard lock(r.mutex);
    entries.assign(r.entries.begin(), r.entries.end());
  }
  // Our own descriptor keeps the socket from being closed and its number reused meanwhile.
  for (const auto& e : entries)
    if (e->fd >= 0) ::shutdown(e->fd, SHUT_RDWR);
  // Last: a cancel waits on the server's postmaster, which may not answer either.
  for (const auto& e : entries)
    if (e->cancel) {
      char message[256];
      PQcancel(e->cancel, message, sizeof message);
    }
}

}  // namespace qb
