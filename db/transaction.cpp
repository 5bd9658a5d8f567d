#include "db/transaction.h"

namespace qb {

MyTransaction::~MyTransaction() {
  try {
    rollback();
  } catch (...) {
  }
}

void MyTransaction::begin() {
  connection_.beginTrans();
  open_ = true;
}

void MyTransaction::commit() {
  connection_.commitTrans();
  open_ = false;
}

void MyTransaction::rollback() {
  if (!open_) return;
  open_ = false;
  // A connection closed since (a further "1:List Tables") took the transaction with it, and so does
  // a session the server or the link lost.
  if (!connection_.isOpen() || !connection_.inTransaction()) return;
  try {
    connection_.rollbackTrans();
  } catch (const DbError& e) {
    if (!connectionLost(e.number())) throw;
  }
}

}  // namespace qb
