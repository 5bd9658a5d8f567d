#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace qb::test {

// Binds the socket to a free loopback port and returns the port. Throws std::runtime_error.
std::string bindLoopback(int fd);

// A loopback port bound but never listening: a connection to it is refused at once, and nobody
// else can take the port while the test runs.
class ClosedPort {
 public:
  ClosedPort();
  ~ClosedPort();
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;
  const std::string& port() const { return port_; }

 private:
  int fd_;
  std::string port_;
};

// A loopback server that accepts every connection and never writes a byte: what a host that takes
// the TCP connection but never answers looks like to a client. Connections stay open until it ends.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  const std::string& port() const { return port_; }
  // Connections accepted so far.
  int accepted() const { return accepted_.load(); }

 private:
  void acceptLoop();

  int fd_;
  std::string port_;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::vector<int> clients_;  // owned by the accepting thread until it has joined
  std::thread acceptor_;
};

}  // namespace qb::test
