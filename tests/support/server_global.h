#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/servers.h"

namespace qb::test {

// Sets one GLOBAL variable of the MariaDB test server for a scope and puts its old value back.
// Sessions opened afterwards take the new value. Under ctest the servers are shared by tests running
// at once, so a test that does this is listed in tests/CMakeLists.txt to run alone on a MariaDB of its
// own; one left out fails here rather than change what the tests beside it see.
class ServerGlobal {
 public:
  ServerGlobal(ScratchDatabases& db, std::string name, const std::string& value) : db_(db), name_(std::move(name)) {
    if (std::getenv("QB_SHARED_SERVERS")) {
      ADD_FAILURE() << "SET GLOBAL " << name_ << " on the servers other tests share: add the test to "
                    << "QB_SERVER_GLOBAL_TESTS in tests/CMakeLists.txt";
      return;
    }
    old_ = db_.myScalar("SELECT @@GLOBAL." + name_);
    db_.myExec("SET GLOBAL " + name_ + " = " + value);
    set_ = true;
  }
  ~ServerGlobal() {
    if (!set_) return;
    try {
      db_.myExec("SET GLOBAL " + name_ + " = " + literal(old_));
    } catch (const DbError&) {
      ADD_FAILURE() << name_ << " not restored";
    }
  }
  ServerGlobal(const ServerGlobal&) = delete;
  ServerGlobal& operator=(const ServerGlobal&) = delete;

 private:
  // A number or a word as it stands; a list such as sql_mode's, or nothing, as a string.
  static std::string literal(const std::string& value) {
    const bool word = !value.empty() && value.find_first_not_of(
                                            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.") == std::string::npos;
    return word ? value : "'" + value + "'";
  }

  ScratchDatabases& db_;
  std::string name_;
  std::string old_;
  bool set_ = false;
};

}  // namespace qb::test
