#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "db/mysql.h"
#include "db/pg_replication.h"
#include "follow/followed_table.h"
#include "follow/pgoutput.h"

namespace qb::follow {

class ChangedKeys;

// Writes the stream's changes into the destination: each source transaction whole, in commit order,
// several consecutive ones in one destination transaction with the slot's new position (the state
// table), so that a crash anywhere leaves the destination at a commit of the source and the position
// saying which. Statements go out in batches of many changes per round trip. Within a destination
// transaction each table's changes keep their order but are sent table by table: the session checks
// no foreign keys and the destination has no triggers, so one table's statements never depend on
// another's, and a table's consecutive inserts become one multi-row INSERT, its deletes by a
// one-column key one DELETE ... IN.
class Apply {
 public:
  // `applied`: the end of the last source transaction already on the destination; the stream may
  // send it and earlier ones again, which are skipped.
  Apply(MyConnection& target, std::string slot, std::vector<FollowedTable>& tables, Lsn applied);

  // Keeps the keys of the rows each change applied from here on touches, when given.
  void track(ChangedKeys* changed) { changed_ = changed; }

  // The LSN of the message being handled, for the messages that name where a change failed.
  void at(Lsn lsn) { lsn_ = lsn; }

  // What a relation the stream describes stands for.
  enum class Shape {
    Followed,     // its changes are applied as it describes them
    NotFollowed,  // its changes are passed over
    // A shape the table's plan does not describe: the source's schema changed. The caller reads
    // the catalogue again, mends the destination and the table, and calls accept(); the table's
    // changes are held back until then.
    Unknown,
  };
  Shape relation(const Relation& relation);
  // Applies the relation's changes as it describes them, against the table as it is now.
  void accept(const Relation& relation);
  void begin(const Begin& begin);
  // Each throws DbError naming the table, the column, the LSN and the row's key for a value the
  // destination cannot hold; nothing of the open destination transaction is then kept.
  void insert(const Insert& insert);
  void update(const Update& update);
  void remove(const Delete& remove);
  void truncate(const Truncate& truncate);
  void commit(const Commit& commit);

  // Between a Begin and its Commit.
  bool inSourceTransaction() const { return inSource_; }
  // Source transactions applied but not yet committed on the destination.
  size_t pending() const { return pendingTransactions_; }
  // Commits what is pending with the new position. Throws DbError.
  void commitGroup();
  // With nothing pending, moves the stored position to `end`: everything the source sent before it
  // is applied, so a rerun may start there. Throws DbError.
  void advanceTo(Lsn end);
  // Drops whatever the open destination transaction holds. Never throws.
  void rollback() noexcept;

  Lsn applied() const { return applied_; }
  // The source's commit time of the oldest transaction received and not yet committed here (µs
  // since 2000); 0 when none waits.
  int64_t oldestWaiting() const { return oldestWaiting_; }
  uint64_t transactions() const { return transactions_; }
  uint64_t changes() const { return changes_; }

 private:
  struct Column {
    CopyField field;
    bool key = false;
    bool followed = false;  // the destination has it: a column the source dropped since is passed over
  };
  struct Known {
    size_t table;               // in tables_
    Relation relation;          // as last sent
    std::vector<Column> columns;  // paired with relation.columns
    std::string insertHead;     // "INSERT INTO `t` (`a`,`b`) VALUES ": the followed columns
    bool folding = false;       // FollowedTable::foldingCollation()
  };
  // What a statement of the batch applies, for naming a failure.
  struct Origin {
    size_t table;
    Lsn lsn;
    std::string key;
  };

  const Known* known(uint32_t relation) const;
  // The followed table the relation names, or end().
  std::vector<FollowedTable>::iterator tableNamed(const Relation& relation);
  const FollowedTable& tableOf(const Known& k) const { return tables_[k.table]; }
  std::string keyText(const Known& k, const Tuple& tuple, bool keyOnly) const;
  // "`a` <=> 1 AND `b` <=> 'x'": the row by its key columns, or all columns with a value when `whole`.
  std::string whereClause(const Known& k, const Tuple& tuple, bool whole, const Origin& origin);
  void appendValue(const Known& k, size_t column, const TupleValue& value, std::string& out, const Origin& origin);
  // What a table's part of the batch ends with: a statement still taking rows or keys, or none.
  enum class Open { None, Insert, Delete };
  struct TableBatch {
    std::string sql;  // the table's statements not sent yet, in order
    std::vector<Origin> origins;  // one per statement
    Open open = Open::None;
  };
  // Ends the table's open statement, makes room for `bytes` more (sending the batch when it would
  // grow past its limit), and returns the table's part.
  TableBatch& startStatement(size_t table, size_t bytes);
  void addStatement(size_t table, const std::string& statement, Origin origin, Open open = Open::None);
  void extend(size_t table, const std::string& more);
  static void close(TableBatch& batch);
  // Sends what the batch holds inside the destination transaction, opening it when needed, and goes
  // on without waiting for the answer unless `wait`; the answer is read before the next text.
  void send(const std::string& tail = {}, bool wait = false);
  // Reads the answer to the text in flight. Throws DbError as a change that failed there.
  void await();
  [[noreturn]] void fail(const Origin& origin, const std::string& reason);
  // Fails for a row whose column count is not its relation's.
  void expectShape(const Known& k, const Tuple& tuple, const Origin& origin);

  MyConnection& target_;
  std::string slot_;
  std::vector<FollowedTable>& tables_;
  std::map<uint32_t, Known> relations_;
  Lsn applied_;
  Lsn lsn_ = 0;
  bool inSource_ = false;
  bool skipping_ = false;  // the open source transaction is already on the destination
  Lsn sourceEnd_ = 0;      // of the last source transaction in the open destination transaction
  int64_t oldestWaiting_ = 0;
  size_t pendingTransactions_ = 0;
  size_t pendingChanges_ = 0;
  uint64_t transactions_ = 0;
  uint64_t changes_ = 0;

  std::vector<TableBatch> batches_;  // per followed table
  std::optional<std::vector<Origin>> inFlight_;  // of the text sent and not yet answered
  size_t batchBytes_ = 0;            // in all of them
  size_t batchLimit_;
  ChangedKeys* changed_ = nullptr;
};

}  // namespace qb::follow
