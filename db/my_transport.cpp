#include "db/my_transport.h"

#include <cctype>
#include <cstdlib>

#include <errmsg.h>

#include "db/error.h"

namespace qb {

namespace {

struct NamedMode {
  std::string_view name;
  TlsMode mode;
};

constexpr NamedMode kModes[] = {{"DISABLED", TlsMode::Disabled},
                                {"PREFERRED", TlsMode::Preferred},
                                {"REQUIRED", TlsMode::Required},
                                {"VERIFY_CA", TlsMode::VerifyCa},
                                {"VERIFY_IDENTITY", TlsMode::VerifyIdentity}};

// The hashed exchanges only: mysql_clear_password and PAM's dialog would hand the password to any
// server that asks for it, including one in the middle of a connection that is not TLS.
constexpr const char* kAllowedAuth = "mysql_native_password,client_ed25519,caching_sha2_password";

std::string keyOr(const std::map<std::string, std::string>& keys, const char* key, const char* variable) {
  if (auto it = keys.find(key); it != keys.end() && !it->second.empty()) return it->second;
  const char* env = variable ? std::getenv(variable) : nullptr;
  return env ? env : "";
}

const char* orNull(const std::string& s) { return s.empty() ? nullptr : s.c_str(); }

}  // namespace

std::optional<TlsMode> tlsModeNamed(std::string_view name) {
  for (const NamedMode& m : kModes) {
    if (m.name.size() != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < name.size() && same; ++i)
      same = std::toupper(static_cast<unsigned char>(name[i])) == m.name[i];
    if (same) return m.mode;
  }
  return std::nullopt;
}

bool verifiesCertificate(TlsMode mode) noexcept { return mode == TlsMode::VerifyCa || mode == TlsMode::VerifyIdentity; }

MyTransport transportOf(const std::map<std::string, std::string>& keys) {
  MyTransport t;
  if (const std::string mode = keyOr(keys, "SSLMODE", "QB_MY_SSL_MODE"); !mode.empty()) {
    const std::optional<TlsMode> named = tlsModeNamed(mode);
    if (!named)
      throw DbError(CR_SSL_CONNECTION_ERROR, "Unknown ssl-mode '" + mode +
                                                 "' (DISABLED, PREFERRED, REQUIRED, VERIFY_CA or VERIFY_IDENTITY)",
                    "HY000");
    t.tls = *named;
  }
  t.ca = keyOr(keys, "SSLCA", "QB_MY_SSL_CA");
  t.cert = keyOr(keys, "SSLCERT", nullptr);
  t.key = keyOr(keys, "SSLKEY", nullptr);
  t.socket = keyOr(keys, "SOCKET", nullptr);
  t.optionGroup = keyOr(keys, "OPTIONGROUP", nullptr);
  t.optionFile = keyOr(keys, "OPTIONFILE", nullptr);
  if (verifiesCertificate(t.tls) && t.ca.empty())
    throw DbError(CR_SSL_CONNECTION_ERROR, "ssl-mode VERIFY_CA and VERIFY_IDENTITY need a CA file (ssl-ca)", "HY000");
  return t;
}

void applyTransport(MYSQL* m, const MyTransport& t) {
  // "localhost" would otherwise mean the local socket, whatever port was typed beside it.
  const unsigned protocol = t.socket.empty() ? MYSQL_PROTOCOL_TCP : MYSQL_PROTOCOL_SOCKET;
  mysql_optionsv(m, MYSQL_OPT_PROTOCOL, &protocol);
  if (!t.socket.empty()) mysql_optionsv(m, MARIADB_OPT_UNIXSOCKET, t.socket.c_str());
  mysql_optionsv(m, MARIADB_OPT_RESTRICTED_AUTH, kAllowedAuth);
  // Read by the connector when it connects.
  if (!t.optionGroup.empty()) {
    mysql_optionsv(m, MYSQL_READ_DEFAULT_FILE, orNull(t.optionFile));
    mysql_optionsv(m, MYSQL_READ_DEFAULT_GROUP, t.optionGroup.c_str());
  }
  if (t.tls == TlsMode::Disabled) return;
  // TLS whenever the server offers it, plain otherwise (PREFERRED, like libpq's sslmode=prefer). A CA
  // given makes the connector check the chain; the host name only with the verify flag, which also
  // makes it refuse a server without TLS before logging in.
  mysql_ssl_set(m, orNull(t.key), orNull(t.cert), orNull(t.ca), nullptr, nullptr);
  const my_bool verifyHost = t.tls == TlsMode::VerifyIdentity;
  mysql_optionsv(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verifyHost);
}

void requireTransport(MYSQL* m, const MyTransport& t) {
  // The connector's own TLS requirement comes only with the host name check: REQUIRED and VERIFY_CA
  // are held to it here, before the session sends a statement.
  const bool required = t.tls == TlsMode::Required || verifiesCertificate(t.tls);
  if (required && t.socket.empty() && !mysql_get_ssl_cipher(m))
    throw DbError(CR_SSL_CONNECTION_ERROR, "TLS/SSL error: ssl-mode " + std::string(kModes[static_cast<int>(t.tls)].name) +
                                               " requires TLS, but the server does not offer it",
                  "HY000");
}

}  // namespace qb
