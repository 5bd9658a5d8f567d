#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "db/my_transport.h"
#include "support/cli_process.h"
#include "support/private_mariadb.h"
#include "support/scoped_env.h"
#include "support/servers.h"

namespace qb::test {
namespace {

std::string stringOf(const ConnectionBoxes& boxes, const std::string& transport) {
  return buildTargetString(boxes) + transport;
}

// The test server's CA (scripts/servers.sh), and one that signed nothing of it.
std::string testCa() {
  const char* dir = std::getenv("QB_SERVERS_DIR");
  return dir ? std::string(dir) + "/my/tls/ca.pem" : "";
}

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
  std::string port;
};

Reached reach(const std::string& connectionString) {
  MyConnection c;
  c.open(connectionString);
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
  struct Case {
    const char* name;
    ConnectionBoxes boxes;
    std::string transport;
    bool connects;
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
      EXPECT_TRUE(c.connects) << c.name << " connected";
      EXPECT_EQ(!reached.cipher.empty(), c.tls) << c.name;
    } catch (const DbError& e) {
      EXPECT_FALSE(c.connects) << c.name << ": " << e.description();
      EXPECT_EQ(e.number(), 2026) << c.name << ": " << e.description();  // CR_SSL_CONNECTION_ERROR
    }
  }
  std::remove(wrong.c_str());
}

TEST(DestinationTls, RequiredRefusesAServerWithoutTls) {
  QB_REQUIRE_SERVERS();
  PrivateMariaDb plain(/*tls=*/false);
  EXPECT_EQ(reach(stringOf(plain.boxes(), "")).cipher, "") << "PREFERRED falls back to plain";
  EXPECT_THROW(reach(stringOf(plain.boxes(), "SSLMODE=REQUIRED;")), DbError);
  {
    // The window's way of asking for it.
    const ScopedEnv mode("QB_MY_SSL_MODE", "REQUIRED");
    EXPECT_THROW(reach(stringOf(plain.boxes(), "")), DbError);
  }
  const CliOutcome run = runCli({"--from", sourceUri(serverEnv()->pg), "--to",
                                 targetUri(plain.boxes()) + "?ssl-mode=REQUIRED", "--check"},
                                {{"MYSQL_PWD", plain.boxes().password}});
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_NE(run.err.find("cannot open the destination"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("SSL"), std::string::npos) << run.err;
}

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
  boxes.port = "1";
  const Reached local = reach(stringOf(boxes, "SOCKET=" + std::string(socket) + ";"));
  EXPECT_NE(local.hostInfo.find("socket"), std::string::npos) << local.hostInfo;
  EXPECT_EQ(local.port, serverEnv()->my.port);
}

}  // namespace
}  // namespace qb::test
