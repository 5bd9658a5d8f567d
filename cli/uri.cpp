/*
 * Turns the two command-line addresses into connection settings: a PostgreSQL one into keyword
 * pairs, a MySQL or MariaDB one into a TargetAddress. Both go through split, which cuts the raw
 * text into views, after which hostPort and parameters decode the pieces. Cutting comes before
 * decoding, so an encoded delimiter such as %2F stays data. Malformed input ends in a UsageError,
 * and a password field is refused both before the @ and in the query. transportKeywords then
 * renders a TargetAddress's TLS and socket settings for the destination string.
 */
#include "cli/uri.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <tuple>

#include "cli/usage_error.h"
#include "db/connection_string.h"
#include "db/my_transport.h"

namespace qb::cli {

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Quotes no part of the address, so the refusal itself does not repeat the password.
const char kPasswordRefused[] =
    "the address holds a password; give it through the environment, a password file or the prompt instead";

// Parameters that carry a secret, which would be repeated in the report and the script's header:
// the password and libpq's passphrase for the client key.
constexpr std::string_view kSecretKeys[] = {"password", "sslpassword"};

// Still percent-encoded views into the caller's string, which must outlive them.
struct Parts {
  std::string_view userinfo;
  std::string_view hosts;
  std::string_view path;
  std::string_view query;
  bool hasUserinfo = false;
  bool hasPath = false;
};

// Splits scheme://authority/path?query after checking the scheme is one of `schemes`.
Parts split(std::string_view uri, std::initializer_list<std::string_view> schemes, const char* what) {
  std::string_view rest;
  for (std::string_view scheme : schemes)
    if (uri.starts_with(scheme) && uri.substr(scheme.size()).starts_with("://")) rest = uri.substr(scheme.size() + 3);
  if (rest.data() == nullptr)
    throw UsageError(std::string(what) + " must begin with " + std::string(*schemes.begin()) + "://");
  Parts p;
  // The query goes first, then the path, then the user: a / or @ inside the query, or an @ in the
  // path, is thereby never taken for a delimiter of the authority.
  const size_t q = rest.find('?');
  if (q != std::string_view::npos) p.query = rest.substr(q + 1), rest = rest.substr(0, q);
  const size_t slash = rest.find('/');
  if (slash != std::string_view::npos) p.path = rest.substr(slash + 1), p.hasPath = true, rest = rest.substr(0, slash);
  // The last @ divides user from host, so an unencoded @ in the user name stays with the name.
  const size_t at = rest.rfind('@');
  if (at != std::string_view::npos) p.userinfo = rest.substr(0, at), p.hasUserinfo = true, rest = rest.substr(at + 1);
  p.hosts = rest;
  // user:password@ ; even an empty password after the colon is a password field.
  if (p.userinfo.find(':') != std::string_view::npos) throw UsageError(std::string(what) + ": " + kPasswordRefused);
  return p;
}

// host[:port], the host possibly [bracketed] (IPv6), both percent-decoded.
std::pair<std::string, std::string> hostPort(std::string_view address, const char* what) {
  std::string_view host = address, port;
  if (address.starts_with('[')) {
    const size_t close = address.find(']');
    if (close == std::string_view::npos) throw UsageError(std::string(what) + ": unterminated [ in the host");
    host = address.substr(1, close - 1);
    std::string_view after = address.substr(close + 1);
    if (!after.empty()) {
      if (!after.starts_with(':')) throw UsageError(std::string(what) + ": unexpected text after ]");
      port = after.substr(1);
    }
  } else if (const size_t colon = address.rfind(':'); colon != std::string_view::npos) {
    // The last colon starts the port, which is why an IPv6 host needs its brackets. "db:" gives an
    // empty port, treated as none given.
    host = address.substr(0, colon);
    port = address.substr(colon + 1);
  }
  for (char c : port)
    if (c < '0' || c > '9') throw UsageError(std::string(what) + ": invalid port \"" + std::string(port) + "\"");
  // Decoded after the colon is found: "%2Frun%2Fpg:5433" gives host "/run/pg" and port "5433".
  return {percentDecode(host), std::string(port)};
}

// The key=value pairs after "?", percent-decoded, in order. A password among them is refused.
Keywords parameters(std::string_view query, const char* what) {
  Keywords out;
  size_t start = 0;
  while (start < query.size()) {
    size_t amp = query.find('&', start);
    if (amp == std::string_view::npos) amp = query.size();
    const std::string_view pair = query.substr(start, amp - start);
    start = amp + 1;
    // Tolerates "a=1&&b=2" and a trailing &.
    if (pair.empty()) continue;
    // The first = divides the pair, so a value may contain further ones: "a=b=c" gives "b=c".
    const size_t eq = pair.find('=');
    if (eq == std::string_view::npos)
      throw UsageError(std::string(what) + ": parameter \"" + std::string(pair) + "\" has no value");
    // Decoded before the comparison, so a secret key spelled with escapes is refused too.
    std::string key = percentDecode(pair.substr(0, eq));
    if (std::find(std::begin(kSecretKeys), std::end(kSecretKeys), key) != std::end(kSecretKeys))
      throw UsageError(std::string(what) + ": " + kPasswordRefused);
    out.emplace_back(std::move(key), percentDecode(pair.substr(eq + 1)));
  }
  return out;
}

// The destination's parameters, named as MySQL's own client options, with the destination string's
// keyword each becomes.
struct TargetParameter {
  std::string_view name;
  std::string TargetAddress::*field;
  std::string_view keyword;
};

// Read by both parseTargetUri and transportKeywords, so a row added here is accepted and sent on.
// The "unknown parameter" message spells the names out separately and has to be kept in step.
constexpr TargetParameter kTargetParameters[] = {
    {"ssl-mode", &TargetAddress::sslMode, "SSLMODE"}, {"ssl-ca", &TargetAddress::sslCa, "SSLCA"},
    {"ssl-cert", &TargetAddress::sslCert, "SSLCERT"}, {"ssl-key", &TargetAddress::sslKey, "SSLKEY"},
    {"socket", &TargetAddress::socket, "SOCKET"},
};

}  // namespace

// A + is left as it is. "%41" gives 4 * 16 + 1 = 65, the letter A.
std::string percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // A truncated escape such as "%4" gets -1 for the missing digit and fails like a wrong one.
    const int hi = i + 1 < text.size() ? hexDigit(text[i + 1]) : -1;
    const int lo = i + 2 < text.size() ? hexDigit(text[i + 2]) : -1;
    if (hi < 0 || lo < 0) throw UsageError("invalid percent-encoding in \"" + std::string(text) + "\"");
    if (hi == 0 && lo == 0) throw UsageError("a NUL character (%00) in \"" + std::string(text) + "\"");
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// Parts missing from the address add no keyword, instead of an empty one. Query parameters come
// last and replace what the address said before the ?, and a repeated parameter keeps its last
// value.
Keywords parseSourceUri(std::string_view uri) {
  const char* what = "--from";
  const Parts p = split(uri, {"postgresql", "postgres"}, what);
  Keywords keywords;
  if (!p.hosts.empty()) {
    std::string hosts, ports;
    bool anyPort = false;
    size_t start = 0;
    for (;;) {
      const size_t comma = p.hosts.find(',', start);
      // On the last host comma is npos; the oversized count is clamped to the end by substr.
      const auto [host, port] = hostPort(p.hosts.substr(start, comma - start), what);
      // Both lists grow together, so the n-th port belongs to the n-th host: "a:5433,b" gives
      // "a,b" and "5433,".
      if (start != 0) hosts += ',', ports += ',';
      hosts += host;
      ports += port;
      anyPort = anyPort || !port.empty();
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
    // Nothing but commas means that no host was named; a port alone is still passed on.
    if (hosts.find_first_not_of(',') != std::string::npos) keywords.emplace_back("host", hosts);
    if (anyPort) keywords.emplace_back("port", ports);
  }
  if (p.hasPath && !p.path.empty()) keywords.emplace_back("dbname", percentDecode(p.path));
  if (p.hasUserinfo && !p.userinfo.empty()) keywords.emplace_back("user", percentDecode(p.userinfo));
  for (auto& [key, value] : parameters(p.query, what)) {
    bool replaced = false;
    for (auto& kv : keywords)
      if (kv.first == key) kv.second = value, replaced = true;
    if (!replaced) keywords.emplace_back(std::move(key), std::move(value));
  }
  return keywords;
}

TargetAddress parseTargetUri(std::string_view uri) {
  const char* what = "--to";
  const Parts p = split(uri, {"mysql", "mariadb"}, what);
  if (p.hosts.find(',') != std::string_view::npos) throw UsageError(std::string(what) + ": one host only");
  TargetAddress a;
  std::tie(a.host, a.port) = hostPort(p.hosts, what);
  // Tested on the encoded path, so a database name holding a slash can be written with %2F.
  if (p.path.find('/') != std::string_view::npos)
    throw UsageError(std::string(what) + ": the database name is the whole path after the host");
  a.database = percentDecode(p.path);
  // Without one every statement would fail with "No database selected".
  if (a.database.empty()) throw UsageError(std::string(what) + ": the address names no database (mysql://host/database)");
  a.user = percentDecode(p.userinfo);
  for (const auto& [key, value] : parameters(p.query, what)) {
    const std::string& name = key;  // a structured binding is no lambda capture for clang 14
    const auto known = std::find_if(std::begin(kTargetParameters), std::end(kTargetParameters),
                                     [&](const TargetParameter& t) { return t.name == name; });
    if (known == std::end(kTargetParameters))
      throw UsageError(std::string(what) + ": unknown parameter \"" + key +
                       "\" (ssl-mode, ssl-ca, ssl-cert, ssl-key and socket are known)");
    a.*(known->field) = value;
  }
  // Checked after the loop because ssl-ca may follow ssl-mode in the query.
  if (!a.sslMode.empty()) {
    const std::optional<TlsMode> mode = tlsModeNamed(a.sslMode);
    if (!mode)
      throw UsageError(std::string(what) + ": ssl-mode \"" + a.sslMode +
                       "\" is none of DISABLED, PREFERRED, REQUIRED, VERIFY_CA, VERIFY_IDENTITY");
    if (verifiesCertificate(*mode) && a.sslCa.empty())
      throw UsageError(std::string(what) + ": ssl-mode " + a.sslMode + " needs ssl-ca, the CA's certificate file");
  }
  return a;
}

// Settings come out in the table's order, whatever their order in the address; unset ones are
// skipped, so an address without parameters gives an empty string.
std::string transportKeywords(const TargetAddress& a) {
  std::string out;
  for (const TargetParameter& t : kTargetParameters)
    if (!(a.*(t.field)).empty()) out += std::string(t.keyword) + "=" + odbcValue(a.*(t.field)) + ";";
  return out;
}

}  // namespace qb::cli
