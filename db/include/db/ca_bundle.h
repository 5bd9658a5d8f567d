#pragma once

namespace qb {

// Connector/C before 3.4 loads OpenSSL's default CA file into every TLS context it makes, and
// checks a chain only against a CA the connection names (libpq before 16 never reads that file):
// parsing the system bundle, a third of a short run's instructions, buys nothing. Points
// SSL_CERT_FILE at an empty file unless the user set it or a newer library may verify with it.
// It is process-wide, read at each connection: call it before any thread starts, in a process that
// starts no other program (they would inherit it).
void skipUnusedCaBundle() noexcept;

}  // namespace qb
