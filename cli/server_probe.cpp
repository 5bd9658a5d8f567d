#include "cli/server_probe.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace qb::cli {

namespace {

constexpr int kLookMilliseconds = 2000;

// Closes a socket.
struct Socket {
  int fd = -1;
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
};

// Up to `size` bytes, waiting at most `ms`; -1 on a failure or nothing in time.
ssize_t readWithin(int fd, unsigned char* buf, size_t size, int ms) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, ms) != 1) return -1;
  return ::recv(fd, buf, size, 0);
}

// A connected socket to the first address that takes one, within the look's time.
int connectTo(const std::string& host, const std::string& port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return -1;
  int fd = -1;
  for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      pollfd p{fd, POLLOUT, 0};
      int error = 0;
      socklen_t length = sizeof error;
      if (::poll(&p, 1, kLookMilliseconds) != 1 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 ||
          error != 0) {
        ::close(fd);
        fd = -1;
      }
    }
  }
  ::freeaddrinfo(found);
  return fd;
}

// A MySQL greeting: a 3-byte length, sequence 0, protocol version 10 (or an error packet, 0xFF,
// as a server refusing this host sends before any handshake).
bool mysqlGreeting(const unsigned char* b, ssize_t n) {
  return n >= 5 && b[3] == 0 && (b[4] == 10 || b[4] == 0xFF);
}

}  // namespace

std::optional<Protocol> protocolAt(const std::string& host, const std::string& port) {
  Socket s{connectTo(host, port)};
  if (s.fd < 0) return std::nullopt;
  unsigned char buf[64];
  // A MySQL server speaks first; a PostgreSQL one waits for the client.
  const ssize_t greeting = readWithin(s.fd, buf, sizeof buf, 500);
  if (greeting > 0) return mysqlGreeting(buf, greeting) ? std::optional(Protocol::MySql) : std::nullopt;
  // PostgreSQL's SSLRequest: length 8, code 80877103; it answers 'S' or 'N'.
  static constexpr unsigned char kSslRequest[] = {0, 0, 0, 8, 0x04, 0xD2, 0x16, 0x2F};
  if (::send(s.fd, kSslRequest, sizeof kSslRequest, MSG_NOSIGNAL) != sizeof kSslRequest) return std::nullopt;
  const ssize_t answer = readWithin(s.fd, buf, sizeof buf, kLookMilliseconds);
  if (answer == 1 && (buf[0] == 'S' || buf[0] == 'N')) return Protocol::PostgreSql;
  return std::nullopt;
}

}  // namespace qb::cli
