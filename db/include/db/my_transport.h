#pragma once

#include <mysql.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace qb {

// How far the destination's TLS is required and trusted, named as MySQL's --ssl-mode names it.
enum class TlsMode { Disabled, Preferred, Required, VerifyCa, VerifyIdentity };

// DISABLED, PREFERRED, REQUIRED, VERIFY_CA or VERIFY_IDENTITY, in any case; nullopt for another name.
std::optional<TlsMode> tlsModeNamed(std::string_view name);
// The modes that check the server's certificate against a CA, which must then be given.
bool verifiesCertificate(TlsMode mode) noexcept;

// How one destination session is reached.
struct MyTransport {
  TlsMode tls = TlsMode::Preferred;
  std::string ca, cert, key;  // PEM files; empty for none
  std::string socket;         // a local socket's path; empty: TCP to the host and port
  // Non-empty: the option files' group read as the mysql client reads [client], from the usual
  // files (~/.my.cnf among them) or only from optionFile when one is named. What the destination
  // string gives wins over them.
  std::string optionGroup;
  std::string optionFile;
};

// From a destination string's SSLMODE, SSLCA, SSLCERT, SSLKEY, SOCKET, OPTIONGROUP and OPTIONFILE. Where the string names no
// mode or no CA, QB_MY_SSL_MODE and QB_MY_SSL_CA stand in (the window has no box for them). Throws
// DbError on a mode it does not know, or a verifying mode without a CA.
MyTransport transportOf(const std::map<std::string, std::string>& keys);

// Sets the handle's options before it connects: TCP unless a socket is named, the TLS mode, and
// only the authentication plugins that never send the password itself.
void applyTransport(MYSQL* m, const MyTransport& transport);
// After the connect: throws DbError when the mode requires TLS and the session is without it.
void requireTransport(MYSQL* m, const MyTransport& transport);

}  // namespace qb
