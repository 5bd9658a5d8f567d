#include "follow/follower.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <variant>

#include "db/catalogue.h"
#include "db/identifier.h"
#include "engine/planning.h"
#include "follow/apply.h"
#include "follow/pgoutput.h"
#include "follow/source_side.h"
#include "follow/schema_change.h"

namespace qb::follow {

namespace {

using Clock = std::chrono::steady_clock;

// A group of source transactions is committed on the destination when the stream pauses, or after
// this many, or after this long: big enough to keep round trips few, small enough to keep the lag low.
constexpr size_t kGroupTransactions = 5000;
constexpr std::chrono::milliseconds kGroupTime{250};
constexpr std::chrono::milliseconds kProgressEvery{250};
constexpr std::chrono::seconds kStatusEvery{10};
// How long the stream is waited on while a group is open; shorter when a position is to be reached.
constexpr std::chrono::milliseconds kWait{100}, kUntilWait{20};
// Microseconds between 1970-01-01 and PostgreSQL's epoch, 2000-01-01.
constexpr int64_t kPgEpochMicros = 946684800LL * 1000000;

using TableNames = std::vector<std::pair<std::string, std::string>>;

// The table's plan, or nothing when the source no longer has the table.
std::optional<TablePlan> planIfThere(PgConnection& source, const std::string& schema, const std::string& name,
                                     const Destination& destination) {
  try {
    return readTablePlan(source, TableRef::qualified(schema, name), destination);
  } catch (const DbError& e) {
    if (e.sqlstate() == "42P01") return std::nullopt;
    throw;
  }
}


}  // namespace

std::vector<FollowedTable> followedTables(PgConnection& source, MyConnection& target, const TableNames& sourceTables,
                                          const std::vector<std::string>& targets, const Conventions& conventions) {
  std::vector<FollowedTable> tables;
  const Destination destination = destinationOf(target, conventions);
  for (size_t t = 0; t < sourceTables.size(); ++t) {
    const auto& [schema, name] = sourceTables[t];
    FollowedTable& followed = tables.emplace_back();
    followed.target = targets.at(t);
    std::optional<TablePlan> plan = planIfThere(source, schema, name, destination);
    if (!plan) {
      followed.plan.source.schema = schema;
      followed.plan.source.name = name;
      followed.dropped = true;
      continue;
    }
    followed.plan = std::move(*plan);
    const std::vector<DestinationColumn> present = destinationColumns(target, followed.target);
    if (present.empty())
      throw DbError(err::kTypeMismatch, "the destination has no table " + myQuoteIdent(followed.target) +
                                            " to follow " + myQuoteIdent(name) + " into");
    // A column added on the source while nothing followed is added when the stream first names it.
    followed.columns = followedColumns(followed.plan, present);
  }
  return tables;
}

struct FollowLoop::Stream {
  Stream(PgConnection& source, MyConnection& target, std::vector<FollowedTable>& tables, const FollowRun& run, Lsn from)
      : connection(ReplicationConnection::openBeside(source)), apply(target, run.slot, tables, from) {
    // Named after this process, so that a second step of the move can say which one to stop.
    connection.exec("SET application_name = " + quoteIdentifier(followApplicationName(), '\''));
    connection.start(run.slot, from, run.publication);
    apply.track(run.changed);
  }
  ReplicationConnection connection;
  Apply apply;
  Clock::time_point groupStarted = Clock::now(), lastProgress{}, lastStatus = Clock::now(), lastAdvance{};
};

FollowLoop::FollowLoop(PgConnection& source, MyConnection& target, std::vector<FollowedTable>& tables,
                       const FollowRun& run, FollowObserver& observer)
    : source_(source), target_(target), tables_(tables), run_(run), observer_(observer) {}

FollowFigures FollowLoop::run() {
  // The source has already enforced the foreign keys, some of them deferred to its commit.
  target_.execute("SET SESSION foreign_key_checks = 0");
  started_ = Clock::now();
  figures_ = FollowFigures{};
  figures_.applied = run_.applied;
  figures_.serverEnd = run_.applied;
  destination_ = destinationOf(target_, run_.conventions);
  catchUpSchema();
  noteNotFollowedTables();
  for (;;) {  // one pass a stream: a schema change restarts it from the applied position
    Stream s(source_, target_, tables_, run_, figures_.applied);
    try {
      if (stream(s)) return figures_;
    } catch (...) {
      s.apply.rollback();
      throw;
    }
    earlierTransactions_ += s.apply.transactions();
    earlierChanges_ += s.apply.changes();
    figures_.applied = s.apply.applied();
    // What the stream ending here sent is sent again from the applied position: confirming its
    // end to the next stream would have the server skip what was rolled back.
    figures_.serverEnd = figures_.applied;
  }
}

// Dropped while nothing followed; a type the source widened meanwhile is widened here first.
void FollowLoop::catchUpSchema() {
  for (FollowedTable& table : tables_) {
    if (table.dropped) {
      table.dropped = false;
      markDropped(table);
      continue;
    }
    const TableChange change = tableChange(table, table.plan, destinationColumns(target_, table.target), nullptr);
    for (const std::string& statement : change.statements) target_.execute(statement);
    for (const std::string& line : change.notes) observer_.note(line);
  }
}

bool FollowLoop::stream(Stream& s) {
  Apply& apply = s.apply;
  for (;;) {
    if (observer_.stopAsked()) {
      apply.rollback();
      ending();
      report(s, true);
      return true;
    }
    // With a group to commit, a pause in the stream is the moment to commit it.
    const bool busy = !apply.inSourceTransaction() && apply.pending() > 0;
    const ReplicationEvent event = s.connection.next(busy ? std::chrono::milliseconds(0) : run_.until ? kUntilWait : kWait);
    if (event.kind != ReplicationEvent::Kind::Data) {
      figures_.serverEnd = std::max(figures_.serverEnd, event.walEnd);
      if (!apply.inSourceTransaction() && apply.pending() > 0) commitGroup(s);
      // Waiting to reach `until` with nothing coming: the server's answer says how far it has read.
      const bool ask = run_.until && event.kind == ReplicationEvent::Kind::Timeout;
      if (ask || event.replyRequested || Clock::now() - s.lastStatus >= kStatusEvery) status(s, ask || event.replyRequested);
      if (finished(s)) {
        status(s);
        ending();
        report(s, true);
        return true;
      }
      continue;
    }
    figures_.serverEnd = std::max(figures_.serverEnd, event.walEnd);
    apply.at(event.walStart);
    const Message message = follow::decode(event.payload);
    if (const auto* begin = std::get_if<Begin>(&message)) {
      // The cut-over ends before what committed after it began.
      if (run_.until && begin->finalLsn >= *run_.until) {
        if (apply.pending() > 0) commitGroup(s);
        ending();
        report(s, true);
        return true;
      }
      apply.begin(*begin);
    } else if (const auto* relation = std::get_if<Relation>(&message)) {
      if (relationChanged(s, *relation)) return false;
    } else if (const auto* insert = std::get_if<Insert>(&message)) {
      apply.insert(*insert);
    } else if (const auto* update = std::get_if<Update>(&message)) {
      apply.update(*update);
    } else if (const auto* remove = std::get_if<Delete>(&message)) {
      apply.remove(*remove);
    } else if (const auto* truncate = std::get_if<Truncate>(&message)) {
      apply.truncate(*truncate);
    } else if (const auto* commit = std::get_if<Commit>(&message)) {
      apply.commit(*commit);
      if (apply.pending() >= kGroupTransactions || Clock::now() - s.groupStarted >= kGroupTime) commitGroup(s);
    }
    report(s, false);
  }
}

// Once the follow ends: the tables dropped since, and the tables made since.
void FollowLoop::ending() {
  for (FollowedTable& table : tables_)
    if (!table.dropped && !tableExists(source_, {table.schema(), table.name()})) markDropped(table);
  noteNotFollowedTables();
}

void FollowLoop::fillDue() {
  for (auto fill = fills_.begin(); fill != fills_.end();) {
    if (!fill->due) {
      ++fill;
      continue;
    }
    const FollowedTable& table = tables_[fill->table];
    const size_t column = table.columnNamed(fill->column);
    if (!table.dropped && column != std::string::npos) {
      const std::string shown = myQuoteIdent(table.target) + "." + myQuoteIdent(table.plan.names.columns.at(column));
      try {
        const uint64_t rows = fillFromSource(source_, target_, table, column);
        observer_.note("the rows of " + shown + " took the source's values (" + std::to_string(rows) + " read)");
      } catch (const DbError& e) {
        if (e.number() != err::kNoCurrentRow) throw;
        observer_.note("warning: " + e.description() + ": the rows already in " + myQuoteIdent(table.target) +
                       " keep the destination's default for " + shown);
      }
    }
    fill = fills_.erase(fill);
  }
}

void FollowLoop::markDropped(FollowedTable& table) {
  table.dropped = true;
  figures_.droppedTables.emplace_back(table.schema(), table.name());
  observer_.note("the source no longer has the table " + table.sourceText() + ": the destination keeps " +
                 myQuoteIdent(table.target) + " as it stands, and its changes are no longer followed");
}

// A table the follow does not follow, named once.
void FollowLoop::notFollowed(std::pair<std::string, std::string> name) {
  const bool followed = std::any_of(tables_.begin(), tables_.end(), [&](const FollowedTable& t) {
    return t.schema() == name.first && t.name() == name.second;
  });
  if (followed || std::find(figures_.notFollowed.begin(), figures_.notFollowed.end(), name) != figures_.notFollowed.end())
    return;
  observer_.note("the table " + sourceTableText(name) + " is not followed (made after the copy, or not chosen): the "
                 "destination has none of its rows");
  figures_.notFollowed.push_back(std::move(name));
}

// The tables of the followed tables' schemas that the follow does not follow.
void FollowLoop::noteNotFollowedTables() {
  std::vector<std::optional<std::string>> schemas;
  std::string list;
  for (const FollowedTable& t : tables_)
    if (std::find(schemas.begin(), schemas.end(), t.schema()) == schemas.end()) {
      schemas.emplace_back(t.schema());
      list += (list.empty() ? "$" : ", $") + std::to_string(schemas.size());
    }
  if (schemas.empty()) return;
  schemas.emplace_back(kSourceStateTable);
  const PgResult r = source_.execParams(
      "SELECT n.nspname, c.relname FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
      "WHERE c.relkind IN ('r', 'p') AND NOT c.relispartition AND n.nspname IN (" + list + ") AND c.relname <> $" +
          std::to_string(schemas.size()) + " ORDER BY 1, 2",
      schemas);
  for (int i = 0; i < r.rows(); ++i) notFollowed({std::string(r.value(i, 0)), std::string(r.value(i, 1))});
}

void FollowLoop::report(Stream& s, bool force) {
  const Apply& apply = s.apply;
  const Clock::time_point now = Clock::now();
  figures_.applied = apply.applied();
  figures_.transactions = earlierTransactions_ + apply.transactions();
  figures_.changes = earlierChanges_ + apply.changes();
  figures_.caughtUp = !apply.inSourceTransaction() && apply.pending() == 0;
  figures_.seconds = std::chrono::duration<double>(now - started_).count();
  // How long ago the oldest change received and not yet committed here was committed there.
  if (apply.oldestWaiting() == 0) {
    figures_.lagSeconds = 0;
  } else {
    const int64_t nowMicros =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    figures_.lagSeconds = std::max<double>(0, (nowMicros - kPgEpochMicros - apply.oldestWaiting()) / 1e6);
  }
  if (force || now - s.lastProgress >= kProgressEvery) {
    s.lastProgress = now;
    observer_.progress(figures_);
  }
}

// Only what is committed here counts as flushed, so that a destination that lost commits is
// found behind the slot. With nothing pending, everything the server has sent is done with:
// the stored position moves to it now and then, so the slot need not keep WAL that only other
// tables' changes fill.
void FollowLoop::status(Stream& s, bool replyRequested) {
  report(s, false);
  if (figures_.caughtUp && figures_.serverEnd > s.apply.applied() &&
      (replyRequested || Clock::now() - s.lastAdvance >= kStatusEvery)) {
    s.apply.advanceTo(figures_.serverEnd);
    s.lastAdvance = Clock::now();
    report(s, false);
  }
  s.connection.sendStatus(figures_.serverEnd, s.apply.applied(), replyRequested);
  s.lastStatus = Clock::now();
}

void FollowLoop::commitGroup(Stream& s) {
  s.apply.commitGroup();
  s.groupStarted = Clock::now();
  if (!s.apply.inSourceTransaction() && s.apply.pending() == 0) fillDue();
  status(s);
}

bool FollowLoop::finished(Stream& s) {
  report(s, false);
  return run_.until && figures_.caughtUp && std::max(figures_.serverEnd, s.apply.applied()) >= *run_.until;
}

// A relation's description. True when the destination's schema changed: what the open destination
// transaction held is dropped, and the stream starts again from the applied position.
bool FollowLoop::relationChanged(Stream& s, const Relation& relation) {
  const auto named = [&](const FollowedTable& t) {
    return !t.dropped && t.schema() == relation.schema && t.name() == relation.name;
  };
  switch (s.apply.relation(relation)) {
    case Apply::Shape::Followed:
      for (PendingFill& fill : fills_)
        if (named(tables_[fill.table]) &&
            std::any_of(relation.columns.begin(), relation.columns.end(),
                        [&](const RelationColumn& c) { return c.name == fill.column; }))
          fill.due = true;
      return false;
    case Apply::Shape::NotFollowed:
      notFollowed({relation.schema, relation.name});
      return false;
    case Apply::Shape::Unknown:
      break;
  }
  // The source's schema changed: its catalogue is read again for this table alone.
  const auto found = std::find_if(tables_.begin(), tables_.end(), named);
  FollowedTable& table = *found;
  std::optional<TablePlan> now = planIfThere(source_, table.schema(), table.name(), destination_);
  if (!now) {
    markDropped(table);
    return false;
  }
  std::vector<DestinationColumn> present = destinationColumns(target_, table.target);
  const TableChange change = tableChange(table, *now, present, &relation);
  if (!change.statements.empty()) {
    // Each statement commits on the destination: nothing of the open transaction may go with it.
    s.apply.rollback();
    for (const std::string& statement : change.statements) target_.execute(statement);
    present = destinationColumns(target_, table.target);
  }
  for (const std::string& line : change.notes) observer_.note(line);
  for (size_t column : change.fills)
    if (rowsHoldOwnDefault(source_, *now, column))
      fills_.push_back({static_cast<size_t>(found - tables_.begin()), now->source.columns[column].field.name});
  table.plan = std::move(*now);
  table.columns = followedColumns(table.plan, present);
  table.shapes.push_back(relation.columns);
  if (!change.statements.empty()) return true;
  s.apply.accept(relation);
  return false;
}

}  // namespace qb::follow
