#pragma once

#include <mysql.h>

#include <memory>
#include <string>

#include "db/error.h"
#include "db/mysql.h"

namespace qb {

// Owns one server-side prepared statement. Move-only; closing it never throws.
class MyStatement {
 public:
  MyStatement() = default;
  // Prepares sql on the connection. Throws DbError with the server's number and text.
  MyStatement(MyConnection& conn, const std::string& sql);

  MYSQL_STMT* get() const { return stmt_.get(); }
  explicit operator bool() const { return stmt_ != nullptr; }
  unsigned long paramCount() const { return mysql_stmt_param_count(stmt_.get()); }
  // The statement's last failure.
  DbError lastError() const;

 private:
  struct Close {
    void operator()(MYSQL_STMT* s) const noexcept { mysql_stmt_close(s); }
  };
  std::unique_ptr<MYSQL_STMT, Close> stmt_;
};

// Whether the server executes a statement once for a whole array of parameter rows (MariaDB 10.2
// and later); MySQL servers do not.
bool serverTakesBulkArrays(MYSQL* m);

}  // namespace qb
