#pragma once

#include <libpq-fe.h>

#include <string>

#include "db/error.h"

namespace qb {

// libpq's messages end in a line feed (sometimes blanks): the text without them.
inline std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\r')) s.pop_back();
  return s;
}

// The failure a result reports (its message, detail and SQLSTATE), or without one the connection's
// current error message; `context`, when given, leads the message.
DbError resultError(const PGresult* res, PGconn* conn, const std::string& context);

}  // namespace qb
