#include "db/ca_bundle.h"

#include <cstdlib>

#include <libpq-fe.h>
#include <mysql.h>

namespace qb {

namespace {

// libpq 16 reads the default file for sslrootcert=system; Connector/C 3.4 verifies every server
// against it.
constexpr int kPqReadsDefaultFile = 160000;
constexpr unsigned long kConnectorVerifiesWithDefaultFile = 30400;

}  // namespace

void skipUnusedCaBundle() noexcept {
  if (std::getenv("SSL_CERT_FILE") || PQlibVersion() >= kPqReadsDefaultFile ||
      mysql_get_client_version() >= kConnectorVerifiesWithDefaultFile)
    return;
  ::setenv("SSL_CERT_FILE", "/dev/null", 0);
}

}  // namespace qb
