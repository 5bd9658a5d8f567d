#include "follow/follower.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <variant>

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


void markDropped(FollowedTable& table, FollowFigures& figures, FollowObserver& observer) {
  table.dropped = true;
  figures.droppedTables.emplace_back(table.schema(), table.name());
  observer.note("the source no longer has the table " + table.sourceText() + ": the destination keeps " +
                myQuoteIdent(table.target) + " as it stands, and its changes are no longer followed");
}

// The tables of the followed tables' schemas that the follow does not follow, each named once.
void noteNotFollowed(PgConnection& source, const std::vector<FollowedTable>& tables, FollowFigures& figures,
                     FollowObserver& observer) {
  std::vector<std::optional<std::string>> schemas;
  std::string list;
  for (const FollowedTable& t : tables)
    if (std::find(schemas.begin(), schemas.end(), t.schema()) == schemas.end()) {
      schemas.emplace_back(t.schema());
      list += (list.empty() ? "$" : ", $") + std::to_string(schemas.size());
    }
  if (schemas.empty()) return;
  const PgResult r = source.execParams(
      "SELECT n.nspname, c.relname FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
      "WHERE c.relkind IN ('r', 'p') AND NOT c.relispartition AND n.nspname IN (" + list + ") ORDER BY 1, 2",
      schemas);
  for (int i = 0; i < r.rows(); ++i) {
    std::pair<std::string, std::string> name{std::string(r.value(i, 0)), std::string(r.value(i, 1))};
    const bool followed = std::any_of(tables.begin(), tables.end(), [&](const FollowedTable& t) {
      return t.schema() == name.first && t.name() == name.second;
    });
    if (followed || std::find(figures.notFollowed.begin(), figures.notFollowed.end(), name) != figures.notFollowed.end())
      continue;
    observer.note("the table " + sourceTableText(name) + " is not followed (made after the copy, or not chosen): the "
                  "destination has none of its rows");
    figures.notFollowed.push_back(std::move(name));
  }
}

// A column added with a default the source computed per row, waiting for the transaction that
// added it to be committed on the destination before the rows there take the source's values.
struct PendingFill {
  size_t table;
  std::string column;  // the source's name
  bool due = false;    // the stream has sent the shape with the column again
};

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

FollowFigures followChanges(PgConnection& source, MyConnection& target, std::vector<FollowedTable>& tables,
                            const FollowRun& run, FollowObserver& observer) {
  // The source has already enforced the foreign keys, some of them deferred to its commit.
  target.execute("SET SESSION foreign_key_checks = 0");
  const Clock::time_point started = Clock::now();
  FollowFigures figures;
  figures.applied = run.applied;
  figures.serverEnd = run.applied;
  const Destination destination = destinationOf(target, run.conventions);
  // Dropped while nothing followed; a type the source widened meanwhile is widened here first.
  for (FollowedTable& table : tables) {
    if (table.dropped) {
      table.dropped = false;
      markDropped(table, figures, observer);
      continue;
    }
    const TableChange change = tableChange(table, table.plan, destinationColumns(target, table.target), nullptr);
    for (const std::string& statement : change.statements) target.execute(statement);
    for (const std::string& line : change.notes) observer.note(line);
  }
  noteNotFollowed(source, tables, figures, observer);
  // Once the follow ends: the tables dropped since, and the tables made since.
  const auto ending = [&] {
    for (FollowedTable& table : tables)
      if (!table.dropped && !tableExists(source, {table.schema(), table.name()})) markDropped(table, figures, observer);
    noteNotFollowed(source, tables, figures, observer);
  };
  std::vector<PendingFill> fills;
  const auto fillDue = [&] {
    for (auto fill = fills.begin(); fill != fills.end();) {
      if (!fill->due) {
        ++fill;
        continue;
      }
      const FollowedTable& table = tables[fill->table];
      const size_t column = table.columnNamed(fill->column);
      if (!table.dropped && column != std::string::npos) {
        const std::string shown = myQuoteIdent(table.target) + "." + myQuoteIdent(table.plan.names.columns.at(column));
        try {
          const uint64_t rows = fillFromSource(source, target, table, column);
          observer.note("the rows of " + shown + " took the source's values (" + std::to_string(rows) + " read)");
        } catch (const DbError& e) {
          if (e.number() != err::kNoCurrentRow) throw;
          observer.note("warning: " + e.description() + ": the rows already in " + myQuoteIdent(table.target) +
                        " keep the destination's default for " + shown);
        }
      }
      fill = fills.erase(fill);
    }
  };
  uint64_t earlierTransactions = 0, earlierChanges = 0;
  for (;;) {  // one pass a stream: a schema change restarts it from the applied position
    ReplicationConnection stream = ReplicationConnection::openBeside(source);
    stream.start(run.slot, figures.applied, run.publication);
    Apply apply(target, run.slot, tables, figures.applied);
    apply.track(run.changed);
    Clock::time_point groupStarted = Clock::now(), lastProgress{}, lastStatus = Clock::now(), lastAdvance{};
    bool restart = false;
    const auto report = [&](bool force) {
      const Clock::time_point now = Clock::now();
      figures.applied = apply.applied();
      figures.transactions = earlierTransactions + apply.transactions();
      figures.changes = earlierChanges + apply.changes();
      figures.caughtUp = !apply.inSourceTransaction() && apply.pending() == 0;
      figures.seconds = std::chrono::duration<double>(now - started).count();
      // How long ago the oldest change received and not yet committed here was committed there.
      if (apply.oldestWaiting() == 0) {
        figures.lagSeconds = 0;
      } else {
        const int64_t nowMicros =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
        figures.lagSeconds = std::max<double>(0, (nowMicros - kPgEpochMicros - apply.oldestWaiting()) / 1e6);
      }
      if (force || now - lastProgress >= kProgressEvery) {
        lastProgress = now;
        observer.progress(figures);
      }
    };
    // Only what is committed here counts as flushed, so that a destination that lost commits is
    // found behind the slot. With nothing pending, everything the server has sent is done with:
    // the stored position moves to it now and then, so the slot need not keep WAL that only other
    // tables' changes fill.
    const auto status = [&](bool replyRequested = false) {
      report(false);
      if (figures.caughtUp && figures.serverEnd > apply.applied() &&
          (replyRequested || Clock::now() - lastAdvance >= kStatusEvery)) {
        apply.advanceTo(figures.serverEnd);
        lastAdvance = Clock::now();
        report(false);
      }
      stream.sendStatus(figures.serverEnd, apply.applied(), replyRequested);
      lastStatus = Clock::now();
    };
    const auto commitGroup = [&] {
      apply.commitGroup();
      groupStarted = Clock::now();
      if (!apply.inSourceTransaction() && apply.pending() == 0) fillDue();
      status();
    };
    const auto finished = [&] {
      report(false);
      return run.until && figures.caughtUp && std::max(figures.serverEnd, apply.applied()) >= *run.until;
    };
    // A relation's description. True when the destination's schema changed: what the open
    // destination transaction held is dropped, and the stream starts again from the applied position.
    const auto relationChanged = [&](const Relation& relation) {
      const auto named = [&](const FollowedTable& t) {
        return !t.dropped && t.schema() == relation.schema && t.name() == relation.name;
      };
      switch (apply.relation(relation)) {
        case Apply::Shape::Followed:
          for (PendingFill& fill : fills)
            if (named(tables[fill.table]) &&
                std::any_of(relation.columns.begin(), relation.columns.end(),
                            [&](const RelationColumn& c) { return c.name == fill.column; }))
              fill.due = true;
          return false;
        case Apply::Shape::NotFollowed: {
          std::pair<std::string, std::string> name{relation.schema, relation.name};
          const bool followed = std::any_of(tables.begin(), tables.end(), [&](const FollowedTable& t) {
            return t.schema() == relation.schema && t.name() == relation.name;
          });
          if (!followed && std::find(figures.notFollowed.begin(), figures.notFollowed.end(), name) == figures.notFollowed.end()) {
            observer.note("the table " + sourceTableText(name) + " is not followed (made after the copy, or not chosen): "
                          "the destination has none of its rows");
            figures.notFollowed.push_back(std::move(name));
          }
          return false;
        }
        case Apply::Shape::Unknown:
          break;
      }
      // The source's schema changed: its catalogue is read again for this table alone.
      const auto found = std::find_if(tables.begin(), tables.end(), named);
      FollowedTable& table = *found;
      std::optional<TablePlan> now = planIfThere(source, table.schema(), table.name(), destination);
      if (!now) {
        markDropped(table, figures, observer);
        return false;
      }
      std::vector<DestinationColumn> present = destinationColumns(target, table.target);
      const TableChange change = tableChange(table, *now, present, &relation);
      if (!change.statements.empty()) {
        // Each statement commits on the destination: nothing of the open transaction may go with it.
        apply.rollback();
        for (const std::string& statement : change.statements) target.execute(statement);
        present = destinationColumns(target, table.target);
      }
      for (const std::string& line : change.notes) observer.note(line);
      for (size_t column : change.fills)
        if (rowsHoldOwnDefault(source, *now, column))
          fills.push_back({static_cast<size_t>(found - tables.begin()), now->source.columns[column].field.name});
      table.plan = std::move(*now);
      table.columns = followedColumns(table.plan, present);
      table.shapes.push_back(relation.columns);
      if (!change.statements.empty()) return true;
      apply.accept(relation);
      return false;
    };
    try {
      while (!restart) {
        if (observer.stopAsked()) {
          apply.rollback();
          ending();
          report(true);
          return figures;
        }
        // With a group to commit, a pause in the stream is the moment to commit it.
        const bool busy = !apply.inSourceTransaction() && apply.pending() > 0;
        const ReplicationEvent event = stream.next(busy ? std::chrono::milliseconds(0) : run.until ? kUntilWait : kWait);
        if (event.kind != ReplicationEvent::Kind::Data) {
          figures.serverEnd = std::max(figures.serverEnd, event.walEnd);
          if (!apply.inSourceTransaction() && apply.pending() > 0) commitGroup();
          // Waiting to reach `until` with nothing coming: the server's answer says how far it has read.
          const bool ask = run.until && event.kind == ReplicationEvent::Kind::Timeout;
          if (ask || event.replyRequested || Clock::now() - lastStatus >= kStatusEvery) status(ask || event.replyRequested);
          if (finished()) {
            status();
            ending();
            report(true);
            return figures;
          }
          continue;
        }
        figures.serverEnd = std::max(figures.serverEnd, event.walEnd);
        apply.at(event.walStart);
        const Message message = follow::decode(event.payload);
        if (const auto* begin = std::get_if<Begin>(&message)) {
          // The cut-over ends before what committed after it began.
          if (run.until && begin->finalLsn >= *run.until) {
            if (apply.pending() > 0) commitGroup();
            ending();
            report(true);
            return figures;
          }
          apply.begin(*begin);
        } else if (const auto* relation = std::get_if<Relation>(&message)) {
          restart = relationChanged(*relation);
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
          if (apply.pending() >= kGroupTransactions || Clock::now() - groupStarted >= kGroupTime) commitGroup();
        }
        report(false);
      }
    } catch (...) {
      apply.rollback();
      throw;
    }
    earlierTransactions += apply.transactions();
    earlierChanges += apply.changes();
    figures.applied = apply.applied();
    // What the stream ending here sent is sent again from the applied position: confirming its
    // end to the next stream would have the server skip what was rolled back.
    figures.serverEnd = figures.applied;
  }
}

}  // namespace qb::follow
