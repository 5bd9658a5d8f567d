#include "follow/follower.h"

#include <algorithm>
#include <cctype>
#include <variant>

#include "engine/planning.h"
#include "follow/apply.h"
#include "follow/pgoutput.h"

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

bool sameName(const std::string& a, const std::string& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y)); });
}

std::vector<std::string> destinationColumns(MyConnection& target, const std::string& table) {
  std::string sql = "SELECT COLUMN_NAME FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = ";
  if (!appendQuoted(target.handle(), table, sql)) throw DbError(err::kTypeMismatch, "the client library could not quote a name");
  MyResult res = target.query(sql + " ORDER BY ORDINAL_POSITION");
  std::vector<std::string> names;
  std::vector<std::optional<std::string>> row;
  while (res.next(row))
    if (row[0]) names.push_back(*row[0]);
  return names;
}

// Adds on the destination the columns the source added to a followed table, mapped as the
// conversion maps them, and follows them from here on.
void addColumns(PgConnection& source, MyConnection& target, FollowedTable& table,
                const std::vector<RelationColumn>& added, const Conventions& conventions, FollowObserver& observer) {
  const TablePlan plan =
      readTablePlan(source, TableRef::qualified(table.schema, table.name), destinationOf(target, conventions));
  const CopyTable copy = copyTableOf(plan);
  const std::vector<std::string> present = destinationColumns(target, table.target);
  for (const RelationColumn& c : added) {
    const auto column = std::find_if(plan.source.columns.begin(), plan.source.columns.end(),
                                     [&](const SourceColumn& s) { return s.field.name == c.name; });
    if (column == plan.source.columns.end())
      throw DbError(err::kTypeMismatch, "the source table " + myQuoteIdent(table.name) + " added the column " +
                                            myQuoteIdent(c.name) + " and no longer has it; the follow cannot go on");
    const size_t i = static_cast<size_t>(column - plan.source.columns.begin());
    const CopyField& field = copy.fields.at(i);
    if (std::none_of(present.begin(), present.end(), [&](const std::string& p) { return sameName(p, field.targetName); })) {
      target.execute("ALTER TABLE " + myQuoteIdent(table.target) + " ADD COLUMN " + myQuoteIdent(field.targetName) + " " +
                     plan.design.columnTypes.at(i).text() + " NULL");
      observer.note("added column " + myQuoteIdent(field.targetName) + " to " + myQuoteIdent(table.target));
    }
    table.fields.push_back(field);
  }
}

}  // namespace

std::vector<FollowedTable> followedTables(PgConnection& source, MyConnection& target,
                                          const std::vector<std::pair<std::string, std::string>>& sourceTables,
                                          const std::vector<std::string>& targets, const Conventions& conventions) {
  std::vector<FollowedTable> tables;
  const Destination destination = destinationOf(target, conventions);
  for (size_t t = 0; t < sourceTables.size(); ++t) {
    const auto& [schema, name] = sourceTables[t];
    const TablePlan plan = readTablePlan(source, TableRef::qualified(schema, name), destination);
    const CopyTable copy = copyTableOf(plan);
    const std::vector<std::string> present = destinationColumns(target, targets.at(t));
    if (present.empty())
      throw DbError(err::kTypeMismatch, "the destination has no table " + myQuoteIdent(targets.at(t)) + " to follow " +
                                            myQuoteIdent(name) + " into");
    FollowedTable followed{schema, name, targets.at(t), {}, !keepsTextApart(plan.design.collation)};
    // A column added on the source while nothing followed is added when the stream first names it.
    for (const CopyField& f : copy.fields) {
      // The stream sends no generated column: one copied as a plain column keeps its copied values.
      const auto column = std::find_if(plan.source.columns.begin(), plan.source.columns.end(),
                                       [&](const SourceColumn& c) { return c.field.name == f.sourceName; });
      if (column != plan.source.columns.end() && column->generated) continue;
      if (std::any_of(present.begin(), present.end(), [&](const std::string& p) { return sameName(p, f.targetName); }))
        followed.fields.push_back(f);
    }
    tables.push_back(std::move(followed));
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
  uint64_t earlierTransactions = 0, earlierChanges = 0;
  for (;;) {  // one pass a stream: a schema change restarts it from the applied position
    ReplicationConnection stream = ReplicationConnection::openBeside(source);
    stream.start(run.slot, figures.applied, run.publication);
    Apply apply(target, run.slot, tables, figures.applied);
    apply.track(run.changed);
    Clock::time_point groupStarted = Clock::now(), lastProgress{}, lastStatus = Clock::now();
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
    // Only what is committed here counts as flushed; with nothing pending, everything the server
    // has sent is done with, so the slot need not keep WAL that only other tables' changes fill.
    const auto status = [&](bool replyRequested = false) {
      report(false);
      const Lsn flushed = figures.caughtUp ? std::max(apply.applied(), figures.serverEnd) : apply.applied();
      stream.sendStatus(figures.serverEnd, flushed, replyRequested);
      lastStatus = Clock::now();
    };
    const auto commitGroup = [&] {
      apply.commitGroup();
      groupStarted = Clock::now();
      status();
    };
    const auto finished = [&] {
      report(false);
      return run.until && figures.caughtUp && std::max(figures.serverEnd, apply.applied()) >= *run.until;
    };
    try {
      while (!restart) {
        if (observer.stopAsked()) {
          apply.rollback();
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
            report(true);
            return figures;
          }
          apply.begin(*begin);
        } else if (const auto* relation = std::get_if<Relation>(&message)) {
          const std::vector<RelationColumn> added = apply.relation(*relation);
          if (!added.empty()) {
            apply.rollback();
            const auto table = std::find_if(tables.begin(), tables.end(), [&](const FollowedTable& t) {
              return t.schema == relation->schema && t.name == relation->name;
            });
            addColumns(source, target, *table, added, run.conventions, observer);
            restart = true;
          }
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
  }
}

}  // namespace qb::follow
