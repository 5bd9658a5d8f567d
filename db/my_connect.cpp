#include "my_connect.h"

#include <poll.h>

#include <cerrno>
#include <chrono>
#include <optional>

#include "socket_wait.h"

namespace qb {

namespace {

short pollEvents(int status) {
  short events = 0;
  if (status & MYSQL_WAIT_READ) events |= POLLIN;
  if (status & MYSQL_WAIT_WRITE) events |= POLLOUT;
  if (status & MYSQL_WAIT_EXCEPT) events |= POLLPRI;
  return events;
}

int waitStatus(short revents, int asked) {
  int occurred = 0;
  if (revents & POLLIN) occurred |= MYSQL_WAIT_READ;
  if (revents & POLLOUT) occurred |= MYSQL_WAIT_WRITE;
  if (revents & POLLPRI) occurred |= MYSQL_WAIT_EXCEPT;
  // An error or hang-up is found by the connector's own next read or write.
  if (revents & (POLLERR | POLLHUP | POLLNVAL)) occurred |= asked & (MYSQL_WAIT_READ | MYSQL_WAIT_WRITE);
  return occurred;
}

}  // namespace

bool connectNonBlocking(MYSQL* m, const char* host, const char* user, const char* password, const char* db,
                        unsigned port, unsigned long flags, WaitPort& wait) {
  using Clock = std::chrono::steady_clock;
  MYSQL* connected = nullptr;
  int status = mysql_real_connect_start(&connected, m, host, user, password, db, port, nullptr, flags);
  while (status != 0) {
    // The connector keeps its own limits (connect_timeout for the connect and the server's first
    // packet) and says how long each wait may last.
    std::optional<Clock::time_point> deadline;
    if (status & MYSQL_WAIT_TIMEOUT)
      deadline = Clock::now() + std::chrono::milliseconds(mysql_get_timeout_value_ms(m));
    short revents = 0;
    try {
      revents = waitOnSocket(mysql_get_socket(m), pollEvents(status), deadline, wait);
    } catch (const RunStopped&) {
      // Makes the closing's goodbye fail at once instead of waiting on a server that never reads.
      mariadb_cancel(m);
      throw;
    }
    int occurred = waitStatus(revents, status);
    if (revents == 0) {
      occurred = MYSQL_WAIT_TIMEOUT;
      // The connector names the system error of the wait in its message; a blocking wait that runs
      // out leaves ETIMEDOUT, and the message stays the one users know.
      errno = ETIMEDOUT;
    }
    status = mysql_real_connect_cont(&connected, m, occurred);
  }
  return connected != nullptr;
}

}  // namespace qb
