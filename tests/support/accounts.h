#pragma once

#include <stdexcept>
#include <string>

#include "db/mysql.h"
#include "support/servers.h"

namespace qb::test {

// SQL string literal; doubling the quote is enough for both servers as long as the text holds no
// backslash.
inline std::string literal(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

// A MySQL user of the scratch database with the given privileges on it (all by default), dropped at
// the end.
class MyUser {
 public:
  MyUser(ScratchDatabases& db, std::string name, const std::string& password,
         const std::string& privileges = "ALL PRIVILEGES")
      : db_(db), name_(std::move(name)) {
    try {
      for (const char* host : {"127.0.0.1", "localhost"}) {
        const std::string account = literal(name_) + "@" + literal(host);
        db_.myExec("CREATE USER " + account + " IDENTIFIED BY " + literal(password));
        db_.myExec("GRANT " + privileges + " ON " + myQuoteIdent(db_.name()) + ".* TO " + account);
      }
    } catch (const DbError& e) {
      throw std::runtime_error("CREATE USER failed, error " + std::to_string(e.number()));
    }
  }
  ~MyUser() {
    for (const char* host : {"127.0.0.1", "localhost"}) {
      try {
        db_.myExec("DROP USER IF EXISTS " + literal(name_) + "@" + literal(host));
      } catch (const DbError&) {
      }
    }
  }
  MyUser(const MyUser&) = delete;
  MyUser& operator=(const MyUser&) = delete;
  const std::string& name() const { return name_; }

 private:
  ScratchDatabases& db_;
  std::string name_;
};

}  // namespace qb::test
