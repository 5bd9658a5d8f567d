/*
 * Gives tests loopback TCP ports that refuse clients or leave them waiting. Both constructors bind
 * through bindLoopback; SilentListener then runs a thread that accepts and holds connections until
 * the destructor stops it.
 */
#include "support/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace qb::test {

std::string bindLoopback(int fd) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The zeroed sin_port asks the kernel for a free port; getsockname then writes the chosen one
  // into addr.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    throw std::runtime_error("cannot bind a loopback port");
  return std::to_string(ntohs(addr.sin_port));
}

ClosedPort::ClosedPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)), port_(bindLoopback(fd_)) {}
ClosedPort::~ClosedPort() { ::close(fd_); }

SilentListener::SilentListener() : fd_(::socket(AF_INET, SOCK_STREAM, 0)), port_(bindLoopback(fd_)) {
  if (::listen(fd_, 16) != 0) throw std::runtime_error("cannot listen on a loopback port");
  acceptor_ = std::thread([this] { acceptLoop(); });
}

SilentListener::~SilentListener() {
  stop_ = true;
  // Join before touching clients_, which the thread may still be extending.
  acceptor_.join();
  for (int client : clients_) ::close(client);
  ::close(fd_);
}

void SilentListener::acceptLoop() {
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    // The 20 ms timeout lets the loop notice stop_ when nobody connects.
    if (::poll(&p, 1, 20) <= 0) continue;
    const int client = ::accept(fd_, nullptr, nullptr);
    if (client < 0) continue;
    clients_.push_back(client);
    ++accepted_;
  }
}

}  // namespace qb::test
