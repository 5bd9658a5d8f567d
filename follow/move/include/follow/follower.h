#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "convert/conventions.h"
#include "convert/destination.h"
#include "db/mysql.h"
#include "db/pg.h"
#include "db/pg_replication.h"
#include "follow/followed_table.h"
#include "follow/pgoutput.h"

namespace qb::follow {

class ChangedKeys;

// Where a follow stands, for the live line and the report.
struct FollowFigures {
  Lsn applied = 0;    // the end of the last source transaction committed on the destination
  Lsn serverEnd = 0;  // the furthest position the source said it had reached
  uint64_t transactions = 0;
  uint64_t changes = 0;
  double lagSeconds = 0;  // since the oldest change not yet applied was committed on the source
  double seconds = 0;     // following
  bool caughtUp = false;  // nothing received is left to apply
  int64_t behindBytes = 0;  // the source's WAL not applied yet, as the live move last looked
  // Followed tables (schema, name) the source no longer has: the destination keeps them as they
  // stand and nothing more is applied to them; a cut-over goes on without them and lists them.
  std::vector<std::pair<std::string, std::string>> droppedTables;
  // Tables of the followed tables' schemas that the follow does not follow (made after the copy, or
  // not chosen), as the source listed them when the follow started or ended, or as the stream named
  // them: the destination has none of their rows.
  std::vector<std::pair<std::string, std::string>> notFollowed;
};

class FollowObserver {
 public:
  virtual ~FollowObserver() = default;
  virtual bool stopAsked() const = 0;
  virtual void progress(const FollowFigures& figures) = 0;  // a few times a second at most
  virtual void note(const std::string& line) = 0;           // an event worth a log line
};

struct FollowRun {
  std::string slot;
  std::string publication;
  Lsn applied = 0;             // where the destination stands (the state table's position)
  std::optional<Lsn> until;    // the cut-over: end once everything up to here is applied
  Conventions conventions;     // the copy's: a column the source adds is mapped by them
  ChangedKeys* changed = nullptr;  // when given, keeps the keys of the rows the changes applied touch
};

// The followed tables as the destination has them: each table's plan, limited to the columns its
// destination table has; a table the source no longer has is marked dropped. Throws DbError when
// a destination table is missing.
std::vector<FollowedTable> followedTables(PgConnection& source, MyConnection& target,
                                          const std::vector<std::pair<std::string, std::string>>& sourceTables,
                                          const std::vector<std::string>& targets,
                                          const Conventions& conventions = {});

// The follow: streams the slot's changes into the destination until the observer asks to stop or, with
// `until`, everything committed up to it is applied. The source's catalogue is read again for a
// table only when the stream describes it in a shape its plan does not have: a column added on the
// source is added on the destination as the conversion maps it, with its default, and the rows
// already there take the source's values where the source computed the default per row; a type
// the destination column cannot hold is widened (MODIFY COLUMN); each change is applied in the shape
// the stream gave it. A followed table dropped on the source is said and left as it stands. Throws
// DbError for a change it cannot apply (a column dropped or renamed, a type changed in a way that
// would change values; the destination keeps everything up to the transaction before it) or a
// lost server.
class FollowLoop {
 public:
  FollowLoop(PgConnection& source, MyConnection& target, std::vector<FollowedTable>& tables, const FollowRun& run,
             FollowObserver& observer);
  FollowFigures run();

 private:
  struct Stream;  // one replication stream and its apply, until a schema change restarts it
  // A column added with a default the source computed per row, waiting for the transaction that
  // added it to be committed on the destination before the rows there take the source's values.
  struct PendingFill {
    size_t table;
    std::string column;  // the source's name
    bool due = false;    // the stream has sent the shape with the column again
  };

  void catchUpSchema();
  // Streams until a stop, `until`, or a schema change (false: run a stream again).
  bool stream(Stream& s);
  void ending();
  void fillDue();
  void markDropped(FollowedTable& table);
  void notFollowed(std::pair<std::string, std::string> name);
  void noteNotFollowedTables();
  void report(Stream& s, bool force);
  void status(Stream& s, bool replyRequested = false);
  void commitGroup(Stream& s);
  bool finished(Stream& s);
  bool relationChanged(Stream& s, const Relation& relation);

  PgConnection& source_;
  MyConnection& target_;
  std::vector<FollowedTable>& tables_;
  const FollowRun& run_;
  FollowObserver& observer_;
  Destination destination_;
  std::chrono::steady_clock::time_point started_;
  FollowFigures figures_;
  std::vector<PendingFill> fills_;
  uint64_t earlierTransactions_ = 0, earlierChanges_ = 0;  // applied by the streams before this one
};

}  // namespace qb::follow
