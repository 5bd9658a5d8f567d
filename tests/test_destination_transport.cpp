/*
 * Checks how the destination connection is secured and addressed, and what it gives away while
 * authenticating. Most cases append transport settings to a target string, open it through reach()
 * and compare what the live session reports with what was asked for. Others run the command line
 * and judge it by exit status and error text. The last test swaps the real server for a scripted
 * one on its own thread, whose record may be read only after that thread is joined.
 */
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "db/my_transport.h"
#include "support/cli_process.h"
#include "support/loopback.h"
#include "support/private_mariadb.h"
#include "support/scoped_env.h"
#include "support/servers.h"

namespace qb::test {
namespace {

// Adds no separator of its own, so `transport` is either empty or whole KEY=value; pairs.
std::string stringOf(const ConnectionBoxes& boxes, const std::string& transport) {
  return buildTargetString(boxes) + transport;
}

// The test server's CA (scripts/servers.sh), and one that signed nothing of it.
std::string testCa() {
  // Empty when the variable is unset; the tests assert on that before they use the path.
  const char* dir = std::getenv("QB_SERVERS_DIR");
  return dir ? std::string(dir) + "/my/tls/ca.pem" : "";
}

// Makes a self-signed certificate and throws its key away. The process id in the name keeps test
// processes running side by side from sharing a file, and the caller removes it.
std::string otherCa() {
  const std::string path = ::testing::TempDir() + "qb_other_ca_" + std::to_string(::getpid()) + ".pem";
  const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj '/CN=another CA' -keyout /dev/null -out '" +
                              path + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl could not make a CA");
  return path;
}

struct Reached {
  std::string cipher;  // empty: no TLS
  std::string hostInfo;
  // The server's own @@port, not the port dialled, so it identifies the server even over a socket.
  std::string port;
};

// A connection that cannot be made leaves here as a DbError, which is how the tests see a refusal.
Reached reach(const std::string& connectionString) {
  MyConnection c;
  c.open(connectionString);
  // The client library returns null for an unencrypted session, which becomes the empty string
  // below.
  const char* cipher = mysql_get_ssl_cipher(c.handle());
  MyResult r = c.query("SELECT @@port");
  std::vector<std::optional<std::string>> row;
  r.next(row);
  return {cipher ? cipher : "", mysql_get_host_info(c.handle()), row.at(0).value_or("")};
}

TEST(DestinationTls, EachModeRequiresAndVerifiesWhatItSays) {
  QB_REQUIRE_SERVERS();
  const std::string ca = testCa(), wrong = otherCa();
  ASSERT_FALSE(ca.empty()) << "QB_SERVERS_DIR is not set";
  const ConnectionBoxes server = serverEnv()->my;
  ConnectionBoxes byName = server;
  byName.host = "localhost";  // the certificate names 127.0.0.1
  // The pairs to compare: localhost passes VERIFY_CA, which checks only the chain, and fails
  // VERIFY_IDENTITY, which checks the name too. REQUIRED with the wrong SSLCA must fail as well,
  // so naming a CA is enough to have the chain checked.
  struct Case {
    const char* name;
    ConnectionBoxes boxes;
    std::string transport;
    bool connects;
    // Compared only when the case connects; a refused one throws before there is a cipher to read.
    bool tls;
  } cases[] = {
      {"the default prefers TLS", server, "", true, true},
      {"disabled", server, "SSLMODE=DISABLED;", true, false},
      {"required", server, "SSLMODE=REQUIRED;", true, true},
      {"the test CA", server, "SSLMODE=VERIFY_CA;SSLCA=" + ca + ";", true, true},
      {"another CA", server, "SSLMODE=VERIFY_CA;SSLCA=" + wrong + ";", false, false},
      {"another CA, required", server, "SSLMODE=REQUIRED;SSLCA=" + wrong + ";", false, false},
      {"the named host", server, "SSLMODE=VERIFY_IDENTITY;SSLCA=" + ca + ";", true, true},
      {"the CA is right, the name is not", byName, "SSLMODE=VERIFY_CA;SSLCA=" + ca + ";", true, true},
      {"another host name", byName, "SSLMODE=VERIFY_IDENTITY;SSLCA=" + ca + ";", false, false},
  };
  for (const Case& c : cases) {
    try {
      const Reached reached = reach(stringOf(c.boxes, c.transport));
      // Reaching this line means the connection opened, so it fails the cases that should have
      // been refused.
      EXPECT_TRUE(c.connects) << c.name << " connected";
      EXPECT_EQ(!reached.cipher.empty(), c.tls) << c.name;
    } catch (const DbError& e) {
      EXPECT_FALSE(c.connects) << c.name << ": " << e.description();
      // The number tells a TLS refusal from a wrong password or an unreachable port, which would
      // also throw.
      EXPECT_EQ(e.number(), 2026) << c.name << ": " << e.description();  // CR_SSL_CONNECTION_ERROR
    }
  }
  std::remove(wrong.c_str());
}

// The program leaves OpenSSL's default CA file unread where the user did not name one: every mode
// still reaches the server, and a CA given is still what a chain is checked against.
TEST(DestinationTls, TheCommandLineVerifiesWithoutTheDefaultCaFile) {
  QB_REQUIRE_SERVERS();
  const std::string ca = testCa(), wrong = otherCa();
  ASSERT_FALSE(ca.empty()) << "QB_SERVERS_DIR is not set";
  ScratchDatabases db;
  db.pgExec("CREATE TABLE tls_probe (id int PRIMARY KEY)");
  const struct {
    const char* query;
    int status;
  } cases[] = {
      {"", 0},
      {"?ssl-mode=REQUIRED", 0},
      {"?ssl-mode=VERIFY_IDENTITY&ssl-ca=", 0},
      {"?ssl-mode=VERIFY_CA&ssl-ca=*", 2},  // * is the other CA
  };
  for (const auto& c : cases) {
    std::string query = c.query;
    // The paths are known only at run time, so the table marks their place: a trailing "ssl-ca="
    // gets the right CA appended, a trailing * is replaced by the wrong one.
    if (query.ends_with("ssl-ca=")) query += ca;
    if (query.ends_with("*")) query.replace(query.size() - 1, 1, wrong);
    const CliOutcome run = runCli({"--from", sourceUri(db.pgBoxes()), "--to", targetUri(db.myBoxes()) + query,
                                   "--no-data", "--mode", "drop", "-q"},
                                  {{"SSL_CERT_FILE", std::nullopt}});
    EXPECT_EQ(run.status, c.status) << c.query << ": " << run.err;
    // Status 2 alone could come from another failure, so the message must mention SSL.
    if (c.status) {
      EXPECT_NE(run.err.find("SSL"), std::string::npos) << run.err;
    }
  }
  std::remove(wrong.c_str());
}

TEST(DestinationTls, RequiredRefusesAServerWithoutTls) {
  QB_REQUIRE_SERVERS();
  PrivateMariaDb plain(/*tls=*/false);
  EXPECT_EQ(reach(stringOf(plain.boxes(), "")).cipher, "") << "PREFERRED falls back to plain";
  // Same server as the line above, so only the mode can account for the refusal.
  EXPECT_THROW(reach(stringOf(plain.boxes(), "SSLMODE=REQUIRED;")), DbError);
  {
    // The window's way of asking for it.
    const ScopedEnv mode("QB_MY_SSL_MODE", "REQUIRED");
    // The string names no mode, so the demand for TLS can come only from the environment variable.
    EXPECT_THROW(reach(stringOf(plain.boxes(), "")), DbError);
  }
  // Runs after the scoped variable is gone, so here the URI alone asks for TLS.
  const CliOutcome run = runCli({"--from", sourceUri(serverEnv()->pg), "--to",
                                 targetUri(plain.boxes()) + "?ssl-mode=REQUIRED", "--check"},
                                {{"MYSQL_PWD", plain.boxes().password}});
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_NE(run.err.find("cannot open the destination"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("SSL"), std::string::npos) << run.err;
}

// MySQL client libraries by default take "localhost" to mean the Unix socket and ignore the port,
// which could reach a different server than the one named.
TEST(DestinationAddress, LocalhostWithAPortGoesOverTcpToThatPort) {
  QB_REQUIRE_SERVERS();
  ConnectionBoxes boxes = serverEnv()->my;
  boxes.host = "localhost";
  const Reached tcp = reach(stringOf(boxes, ""));
  EXPECT_EQ(tcp.hostInfo, "localhost via TCP/IP");
  EXPECT_EQ(tcp.port, boxes.port);
  // A socket only when one is named; the port then plays no part.
  const char* socket = std::getenv("QB_MY_SOCKET");
  ASSERT_NE(socket, nullptr);
  // A port the test server does not use: were the socket setting ignored, the connection would not
  // reach it.
  boxes.port = "1";
  const Reached local = reach(stringOf(boxes, "SOCKET=" + std::string(socket) + ";"));
  EXPECT_NE(local.hostInfo.find("socket"), std::string::npos) << local.hostInfo;
  EXPECT_EQ(local.port, serverEnv()->my.port);
}

// A server that greets like MariaDB, then answers the login with a switch to mysql_clear_password,
// which would have the client send the password as it is. Keeps every byte the client sent.
class ClearTextAsker {
 public:
  // The socket listens before the constructor returns, so a client may connect at once. The thread
  // starts last, when the members it uses are all constructed.
  ClearTextAsker() : fd_(::socket(AF_INET, SOCK_STREAM, 0)), port_(bindLoopback(fd_)) {
    if (::listen(fd_, 1) != 0) throw std::runtime_error("cannot listen");
    server_ = std::thread([this] { serve(); });
  }
  ~ClearTextAsker() {
    // Joined before the close because serve() still uses the descriptor; its waits have time
    // limits, so a client that never comes does not hang the test.
    if (server_.joinable()) server_.join();
    ::close(fd_);
  }
  ClearTextAsker(const ClearTextAsker&) = delete;
  ClearTextAsker& operator=(const ClearTextAsker&) = delete;
  const std::string& port() const { return port_; }
  // Everything the client sent, once it has closed the connection.
  const std::string& received() {
    // The join also makes the thread's writes visible here, since the members have no lock.
    if (server_.joinable()) server_.join();
    return received_;
  }
  // Read it only after received(), which joins the thread that sets it.
  bool switched() const { return switched_; }

 private:
  // Frames a payload with its length in three bytes, lowest first, then the sequence number. The
  // 22-byte switch request below starts 16 00 00 02 in hex. Payloads must stay under 16 MiB.
  static std::string packet(uint8_t sequence, const std::string& payload) {
    const size_t n = payload.size();
    return std::string{static_cast<char>(n & 0xff), static_cast<char>((n >> 8) & 0xff), static_cast<char>(n >> 16),
                       static_cast<char>(sequence)} +
           payload;
  }

  // Reads what arrives within `ms`; false at the end of the connection or when nothing came.
  bool readSome(int client, int ms) {
    pollfd p{client, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return false;
    char buffer[4096];
    const ssize_t n = ::read(client, buffer, sizeof buffer);
    if (n <= 0) return false;
    received_.append(buffer, static_cast<size_t>(n));
    return true;
  }

  // Serves a single client: greeting as packet 0, the client's login as 1, the switch request as
  // 2, then whatever the client still sends.
  void serve() {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) return;
    const int client = ::accept(fd_, nullptr, nullptr);
    if (client < 0) return;
    const std::string scramble = "abcdefghijklmnopqrst";
    // The literal is split because a hex escape takes every hex digit that follows: unsplit, the 5
    // would join \x0a.
    std::string greeting = "\x0a" "5.5.5-10.11.0-MariaDB";
    greeting += '\0';
    // The explicit length keeps the zero bytes, at which a plain literal would end. The 20-byte
    // scramble travels in two parts, 8 bytes here and 12 further on.
    greeting += std::string("\x01\0\0\0", 4) + scramble.substr(0, 8) + '\0';
    // Protocol 4.1, secure and plugin authentication, multi-statements, local files; no TLS.
    greeting += std::string("\x8f\xa2\x21\x00\x00\x0b\x00\x15", 8) + std::string(10, '\0');
    greeting += scramble.substr(8) + '\0' + "mysql_native_password" + '\0';
    const std::string hello = packet(0, greeting);
    if (::write(client, hello.data(), hello.size()) == static_cast<ssize_t>(hello.size()) && readSome(client, 10000)) {
      const std::string ask = packet(2, "\xfe" "mysql_clear_password" + std::string(1, '\0'));
      switched_ = ::write(client, ask.data(), ask.size()) == static_cast<ssize_t>(ask.size());
      // A password sent in answer would arrive here, so reading goes on until the client closes or
      // is silent for three seconds.
      while (readSome(client, 3000)) {
      }
    }
    ::close(client);
  }

  // Declared before port_, whose initializer binds this descriptor.
  int fd_;
  std::string port_;
  std::string received_;
  bool switched_ = false;
  std::thread server_;
};

TEST(DestinationAuthentication, NeverSendsThePasswordInClearText) {
  const std::string password = "not-to-be-seen-" + std::to_string(::getpid());
  ClearTextAsker server;
  const ConnectionBoxes boxes{"127.0.0.1", server.port(), "qb", "qb", password};
  try {
    MyConnection c;
    c.open(buildTargetString(boxes), noWait(), std::chrono::seconds(5));
    // The fake never accepts a login, so open() has to throw.
    ADD_FAILURE() << "the fake server let the client in";
  } catch (const DbError& e) {
    EXPECT_EQ(e.description().find(password), std::string::npos);
  }
  // Comes before switched() because it joins the server thread.
  const std::string& received = server.received();
  // Without these two checks the last one would also pass if the client had never been asked or
  // had sent nothing.
  EXPECT_TRUE(server.switched());
  EXPECT_FALSE(received.empty());
  EXPECT_EQ(received.find(password), std::string::npos) << "the password reached the server";
}

}  // namespace
}  // namespace qb::test
