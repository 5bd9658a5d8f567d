/*
 * Prepares statements on an open connection, reports their failures as DbError, and tells whether
 * the server accepts array binding.
 */
#include "db/my_statement.h"

#include <mariadb_com.h>

namespace qb {

MyStatement::MyStatement(MyConnection& conn, const std::string& sql) {
  MYSQL* m = conn.handle();
  std::unique_ptr<MYSQL_STMT, Close> stmt(mysql_stmt_init(m));
  if (!stmt) throw conn.lastError();
  // The error lives in the statement handle, so it is copied out before unwinding closes stmt.
  if (mysql_stmt_prepare(stmt.get(), sql.data(), static_cast<unsigned long>(sql.size())) != 0)
    throw DbError(static_cast<long>(mysql_stmt_errno(stmt.get())), mysql_stmt_error(stmt.get()),
                  mysql_stmt_sqlstate(stmt.get()));
  stmt_ = std::move(stmt);
}

DbError MyStatement::lastError() const {
  MYSQL_STMT* s = stmt_.get();
  return DbError(static_cast<long>(mysql_stmt_errno(s)), mysql_stmt_error(s), mysql_stmt_sqlstate(s));
}

bool serverTakesBulkArrays(MYSQL* m) {
  unsigned long capabilities = 0, extended = 0;
  if (mariadb_get_infov(m, MARIADB_CONNECTION_SERVER_CAPABILITIES, &capabilities) != 0) return false;
  if (mariadb_get_infov(m, MARIADB_CONNECTION_EXTENDED_SERVER_CAPABILITIES, &extended) != 0) return false;
  // MariaDB leaves CLIENT_MYSQL unset. The extended word holds the upper 32 capability bits, so
  // bit 34 is tested as bit 2.
  return !(capabilities & CLIENT_MYSQL) && (extended & (MARIADB_CLIENT_STMT_BULK_OPERATIONS >> 32));
}

}  // namespace qb
