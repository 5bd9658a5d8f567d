#pragma once

#include "db/mysql.h"

namespace qb {

// One transaction on the destination, from begin() to commit() or rollback(). Leaving scope begun
// and unfinished rolls it back. It is declared before it begins so that it can outlive a failure's
// handler: the handler reports first, while the work is still pending, and rolls back after.
// Only a transaction this object began is ever rolled back by it.
class MyTransaction {
 public:
  explicit MyTransaction(MyConnection& connection) noexcept : connection_(connection) {}
  MyTransaction(const MyTransaction&) = delete;
  MyTransaction& operator=(const MyTransaction&) = delete;
  // A failed rollback here is dropped: the server discards what a session leaves uncommitted.
  ~MyTransaction();

  void begin();
  // A failed commit leaves the transaction open for rollback().
  void commit();
  // Nothing when not open, or when the connection has been closed or lost since; otherwise the
  // transaction is over whatever the answer, and a failure is thrown for the caller to report.
  void rollback();
  bool open() const noexcept { return open_; }
  MyConnection& connection() const noexcept { return connection_; }

 private:
  MyConnection& connection_;
  bool open_ = false;
};

}  // namespace qb
