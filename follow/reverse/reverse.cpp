#include "follow/reverse.h"

#include <mariadb_rpl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <set>

#include "db/identifier.h"
#include "db/pg_pipeline.h"
#include "follow/back_values.h"
#include "follow/binlog_events.h"
#include "follow/fallback.h"
#include "follow/fence.h"
#include "follow/follower.h"
#include "follow/reverse_keys.h"

namespace qb::follow {

namespace {

namespace b = binlog;

// A statement of the way back and the values it takes, each a column of the new row or the old.
struct BackStatement {
  std::string sql;
  std::vector<std::pair<bool, size_t>> values;  // (of the old row, destination column)

  std::string next(bool old, size_t column) {
    values.emplace_back(old, column);
    return "$" + std::to_string(values.size());
  }
};

// A moved table as the way back writes it: the source columns each destination column goes to.
struct BackTable {
  FollowedTable followed;
  std::vector<bool> unsignedColumns;  // by destination column
  BackStatement insert, update, remove;
  size_t columns = 0;
};

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// A row is found by its primary key, or, without one, by all its values (one such row).
std::string whereOld(const BackTable& t, const std::vector<size_t>& key, BackStatement& st) {
  const SourceTable& src = t.followed.plan.source;
  const auto name = [&](size_t i) { return pgQuoteIdent(src.columns[t.followed.columns[i]].field.name); };
  std::string where;
  if (!key.empty()) {
    for (size_t i : key) where += (where.empty() ? "" : " AND ") + name(i) + " = " + st.next(true, i);
    return where;
  }
  for (size_t i = 0; i < t.columns; ++i)
    where += (where.empty() ? "" : " AND ") + name(i) + " IS NOT DISTINCT FROM " + st.next(true, i);
  return "ctid = (SELECT ctid FROM " + t.followed.sourceText() + " WHERE " + where + " LIMIT 1)";
}

BackTable backTable(FollowedTable followed) {
  BackTable t;
  t.columns = followed.columns.size();
  t.followed = std::move(followed);
  const FollowedTable& f = t.followed;
  const SourceTable& src = f.plan.source;
  std::vector<size_t> key;
  if (src.primaryKey)
    for (const KeyColumn& k : src.primaryKey->columns) {
      const auto at = std::find(f.columns.begin(), f.columns.end(), k.position);
      if (at != f.columns.end()) key.push_back(static_cast<size_t>(at - f.columns.begin()));
    }
  std::string names, values, sets;
  bool identity = false;
  for (size_t i = 0; i < t.columns; ++i) {
    const size_t pos = f.columns[i];
    const SourceColumn& c = src.columns[pos];
    t.unsignedColumns.push_back(pos < f.plan.design.columnTypes.size() && f.plan.design.columnTypes[pos].isUnsigned);
    // A generated column is the source's to compute.
    if (c.generated) continue;
    identity = identity || c.identity == ColumnIdentity::Always;
    const std::string name = pgQuoteIdent(c.field.name);
    names += (names.empty() ? "" : ", ") + name;
    values += (values.empty() ? "" : ", ") + t.insert.next(false, i);
    if (c.identity != ColumnIdentity::Always) sets += (sets.empty() ? "" : ", ") + name + " = " + t.update.next(false, i);
  }
  const std::string table = f.sourceText();
  t.insert.sql = "INSERT INTO " + table + " (" + names + ")" + (identity ? " OVERRIDING SYSTEM VALUE" : "") + " VALUES (" + values + ")";
  t.update.sql = "UPDATE " + table + " SET " + sets + " WHERE ";
  t.update.sql += whereOld(t, key, t.update);
  t.remove.sql = "DELETE FROM " + table + " WHERE ";
  t.remove.sql += whereOld(t, key, t.remove);
  return t;
}

// The destination's server id is theirs; the reader takes one of its own from the slot, so that two
// ways back of different moves read side by side.
unsigned readerServerId(const std::string& slot) {
  uint32_t hash = 2166136261u;
  for (unsigned char c : slot) hash = (hash ^ c) * 16777619u;
  return 0x40000000u | (hash & 0x3fffffffu);
}

class BinlogReader {
 public:
  BinlogReader(MyConnection& conn, const BinlogPosition& from, const std::string& slot) : conn_(conn) {
    MyResult checksum = conn.query("SELECT @@global.binlog_checksum");
    std::vector<std::optional<std::string>> row;
    crc_ = checksum.next(row) && row[0] && lower(*row[0]) == "crc32";
    conn.query("SET @master_binlog_checksum = @@global.binlog_checksum");
    // Nanoseconds: a pause of the destination's writes is seen within a fifth of a second.
    conn.query("SET @master_heartbeat_period = 200000000");
    // MariaDB's own GTID events, whatever dialect the session writes.
    if (std::string_view(mysql_get_server_info(conn.handle())).find("MariaDB") != std::string_view::npos)
      conn.query("SET @mariadb_slave_capability = 4");
    rpl_ = mariadb_rpl_init(conn.handle());
    if (!rpl_) throw DbError(err::kProviderFailure, "the client library could not start reading the binary log");
    mariadb_rpl_optionsv(rpl_, MARIADB_RPL_FILENAME, from.file.c_str(), from.file.size());
    mariadb_rpl_optionsv(rpl_, MARIADB_RPL_START, static_cast<unsigned long>(from.offset));
    mariadb_rpl_optionsv(rpl_, MARIADB_RPL_SERVER_ID, readerServerId(slot));
    if (mariadb_rpl_open(rpl_))
      throw DbError(mysql_errno(conn.handle()), "reading the destination's binary log from " + positionText(from) +
                                                     ": " + mysql_error(conn.handle()));
  }
  ~BinlogReader() {
    if (event_) mariadb_free_rpl_event(event_);
    if (rpl_) mariadb_rpl_close(rpl_);
  }
  BinlogReader(const BinlogReader&) = delete;
  BinlogReader& operator=(const BinlogReader&) = delete;

  struct Event {
    b::EventHeader header;
    std::string_view body;  // without the checksum
  };
  // Waits for the first event: the server's start of the read (reading the log file up to the
  // position) is then behind the caller. Throws DbError.
  void prime() {
    fetch();
    primed_ = true;
  }

  // The next event. Throws DbError when the session fails, MalformedEvent.
  Event next() {
    if (!primed_) fetch();
    primed_ = false;
    std::string_view raw(reinterpret_cast<const char*>(event_->raw_data), event_->raw_data_size);
    // The packet's leading OK byte, which the client library keeps in front.
    raw.remove_prefix(std::min(raw.size(), event_->raw_data_ofs));
    Event e{b::parseHeader(raw), {}};
    e.body = b::eventBody(raw, e.header);
    if (crc_) {
      if (e.body.size() < 4) throw b::MalformedEvent("an event too short for its checksum");
      e.body.remove_suffix(4);
    }
    return e;
  }

 private:
  void fetch() {
    event_ = mariadb_rpl_fetch(rpl_, event_);
    if (!event_)
      throw DbError(mysql_errno(conn_.handle()) ? mysql_errno(conn_.handle()) : err::kConnectionClosed,
                    std::string("the destination's binary log stopped: ") +
                        (mysql_errno(conn_.handle()) ? mysql_error(conn_.handle()) : "the session ended"));
  }

  MyConnection& conn_;
  MARIADB_RPL* rpl_ = nullptr;
  MARIADB_RPL_EVENT* event_ = nullptr;
  bool crc_ = false;
  bool primed_ = false;  // event_ fetched and not yet given out
};

bool isTransactionStatement(const std::string& q) {
  const std::string l = lower(q.substr(0, 16));
  return l == "begin" || l == "commit" || l.rfind("xa ", 0) == 0 || l == "rollback" || l.rfind("savepoint", 0) == 0;
}

// Whether a statement names the table as a word (its quoted or bare name).
bool names(const std::string& statement, const std::string& table) {
  const std::string s = lower(statement), t = lower(table);
  for (size_t at = s.find(t); at != std::string::npos; at = s.find(t, at + 1)) {
    const auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; };
    const bool before = at == 0 || !word(s[at - 1]), after = at + t.size() >= s.size() || !word(s[at + t.size()]);
    if (before && after) return true;
  }
  return false;
}

class Applier {
 public:
  Applier(PgConnection& source, MyConnection& target, ReverseState& state, FollowObserver& observer,
          const Conventions& conventions, ReverseKeys* keys)
      : source_(source), state_(state), observer_(observer), keys_(keys) {
    std::vector<std::pair<std::string, std::string>> sourceTables;
    std::vector<std::string> targets;
    for (const StateTable& t : state.tables) {
      sourceTables.emplace_back(t.schema, t.name);
      targets.push_back(t.target);
    }
    MyResult db = target.query("SELECT DATABASE()");
    std::vector<std::optional<std::string>> row;
    if (db.next(row) && row[0]) database_ = *row[0];
    for (FollowedTable& f : followedTables(source, target, sourceTables, targets, conventions)) {
      if (f.dropped) continue;
      const std::string name = f.target;
      tables_.emplace(lower(name), backTable(std::move(f)));
    }
    // Two readers of the same log would apply its transactions twice.
    if (source_.execParams("SELECT pg_try_advisory_lock(hashtext('quillbridge_reverse ' || $1))", {state.slot}).value(0, 0) != "t")
      throw DbError(err::kObjectOpen, "another --reverse or --fallback of the slot " + state.slot +
                                          " is applying the destination's changes: stop it first");
    source_.exec("SET quillbridge.pass_fence = " + quoteIdentifier(state.slot, '\''));
  }

  ReverseFigures run(BinlogReader& reader, const std::optional<BinlogPosition>& until) {
    try {
      return stream(reader, until);
    } catch (...) {
      // A row sent before whatever stopped the stream may have failed: that failure came first.
      if (!checks_.empty()) settle(0);
      throw;
    }
  }

  ReverseFigures stream(BinlogReader& reader, const std::optional<BinlogPosition>& until) {
    ReverseFigures figures;
    figures.applied = state_.applied;
    BinlogPosition at = state_.applied;
    for (;;) {
      if (open_ && !inTransaction_ && (observer_.stopAsked() || (until && reached(figures.applied, *until)))) flush(figures);
      if (until && reached(figures.applied, *until) && !open_) return figures;
      if (!open_ && observer_.stopAsked()) return figures;
      const auto [h, body] = reader.next();
      if (h.nextPosition) at.offset = h.nextPosition;
      switch (h.type) {
        case b::ev::kRotate: {
          const b::Rotate r = b::parseRotate(body);
          at.file = r.file;
          at.offset = r.position;
          if (!inTransaction_) figures.applied = {at.file, at.offset, figures.applied.gtids};
          break;
        }
        case b::ev::kMariaGtid: {
          const b::MariaGtid g = b::parseMariaGtid(body);
          gtid_ = std::to_string(g.domain) + "-" + std::to_string(h.serverId) + "-" + std::to_string(g.sequence);
          break;
        }
        case b::ev::kTableMap: {
          b::TableMap map = b::parseTableMap(body);
          maps_[map.id] = std::move(map);
          break;
        }
        case b::ev::kQuery: {
          const b::QueryEvent q = b::parseQuery(body);
          if (isTransactionStatement(q.query)) {
            if (lower(q.query) == "commit") commit(figures, at);
            break;
          }
          if (isTargetFenceStatement(q.query)) {
            if (!inTransaction_) figures.applied = {at.file, at.offset, figures.applied.gtids};
            break;
          }
          for (const auto& [name, table] : tables_)
            if ((q.schema.empty() || lower(q.schema) == lower(database_)) && names(q.query, table.followed.target)) {
              if (!inTransaction_) flush(figures);
              rollback();
              throw ReverseSchemaChange(err::kTypeMismatch,
                                        "a schema change on the destination's " + table.followed.target +
                                            " stops the way back (nothing of it is carried to the source): " +
                                            q.query.substr(0, 400) + "; the source has every change before it, up to " +
                                            positionText(figures.applied));
            }
          if (!inTransaction_) figures.applied = {at.file, at.offset, gtid_.empty() ? figures.applied.gtids : gtid_};
          break;
        }
        case b::ev::kXid: commit(figures, at); break;
        case b::ev::kHeartbeat:
          // Sent only once everything is: the log's end, which an idle stream has reached.
          if (!inTransaction_) {
            if (h.nextPosition) figures.applied = {at.file, h.nextPosition, figures.applied.gtids};
            flush(figures);
          }
          break;
        default:
          if (b::isRowsEvent(h.type)) apply(h.type, body, figures);
          break;
      }
    }
  }

  void rollback() noexcept {
    pipeline_.reset();
    checks_.clear();
    if (open_) PQclear(PQexec(source_.handle(), "ROLLBACK"));
    open_ = inTransaction_ = false;
    grouped_ = 0;
  }

 private:
  void apply(uint8_t type, std::string_view body, ReverseFigures& figures) {
    const auto map = maps_.find(b::rowsTableId(body));
    if (map == maps_.end()) throw b::MalformedEvent("rows of a table no table map named");
    if (lower(map->second.schema) != lower(database_)) return;
    const auto table = tables_.find(lower(map->second.table));
    if (table == tables_.end()) return;
    BackTable& t = table->second;
    if (map->second.types.size() != t.columns)
      throw ReverseSchemaChange(err::kTypeMismatch, "the destination's " + t.followed.target + " has " +
                                                        std::to_string(map->second.types.size()) + " columns where the move made " +
                                                        std::to_string(t.columns) + ": its schema changed, which stops the way back");
    if (!open_) {
      source_.exec("BEGIN");
      pipeline_.emplace(source_);
      open_ = true;
      groupStarted_ = std::chrono::steady_clock::now();
    }
    inTransaction_ = true;
    const auto run = [&](const BackStatement& st, const b::RowImage* after, const b::RowImage* before) {
      std::vector<std::optional<std::string>> p;
      for (const auto& [old, i] : st.values) {
        const b::RowImage* image = old ? before : after;
        const size_t pos = t.followed.columns[i];
        // A column the image leaves out would be taken for NULL.
        if (!image->present[i])
          throw DbError(err::kTypeMismatch, "the destination's binary log leaves columns of " + t.followed.target +
                                                " out of its rows: the way back needs binlog_row_image = FULL");
        const std::optional<std::string>& v = image->values[i];
        p.push_back(v ? std::optional(backText(t.followed.plan.source.columns[pos].type,
                                               t.followed.plan.design.columnRules[pos], *v))
                      : std::nullopt);
      }
      pipeline_->send(st.sql, p);
      checks_.push_back({&t, &st});
      ++figures.rows;
      if (checks_.size() >= kPipelineDepth) settle(kPipelineDepth / 2);
    };
    b::parseRows(type, body, map->second, t.unsignedColumns, [&](const b::RowImage* before, const b::RowImage* after) {
      run(!before ? t.insert : !after ? t.remove : t.update, after, before);
      if (keys_) keys_->keep(t.followed, before, after);
    });
  }

  // Reads the results of the rows sent until `left` are unread: an UPDATE or DELETE must have found
  // its one row. The first failure fails the source transaction.
  void settle(size_t left) {
    try {
      for (; checks_.size() > left; checks_.pop_front()) {
        const PgResult r = pipeline_->next();
        const auto [t, st] = checks_.front();
        if (st != &t->insert && std::atoll(PQcmdTuples(r.get())) != 1)
          throw DbError(err::kTypeMismatch, "the source's " + t->followed.sourceText() + " has no row the destination's " +
                                                (st == &t->update ? "UPDATE" : "DELETE") + " of " + t->followed.target +
                                                " found: the source changed outside the way back");
      }
    } catch (...) {
      checks_.clear();  // the rest were skipped by the server
      throw;
    }
  }

  // A destination transaction ends: its rows stay in the source transaction, which takes the
  // transactions after it too until it holds enough or has been open a while, or the stream pauses.
  void commit(ReverseFigures& figures, const BinlogPosition& at) {
    figures.applied = {at.file, at.offset, gtid_.empty() ? figures.applied.gtids : gtid_};
    if (!inTransaction_) return;
    inTransaction_ = false;
    ++figures.transactions;
    if (++grouped_ >= kGroupTransactions || std::chrono::steady_clock::now() - groupStarted_ >= kGroupTime) flush(figures);
  }

  // Commits the grouped transactions with the position after the last of them.
  void flush(ReverseFigures& figures) {
    if (!open_) return;
    settle(0);
    pipeline_->end();
    pipeline_.reset();
    moveReversePosition(source_, state_.slot, figures.applied);
    source_.exec("COMMIT");
    open_ = false;
    grouped_ = 0;
    state_.applied = figures.applied;
    FollowFigures shown;
    shown.transactions = figures.transactions;
    shown.changes = figures.rows;
    observer_.progress(shown);
  }

  static constexpr size_t kGroupTransactions = 1000;
  static constexpr std::chrono::milliseconds kGroupTime{100};
  // Rows sent ahead of their results: enough to keep the source busy, few enough to bound what the
  // two sides buffer for a large transaction.
  static constexpr size_t kPipelineDepth = 2000;

  PgConnection& source_;
  ReverseState& state_;
  FollowObserver& observer_;
  ReverseKeys* keys_;
  std::string database_;
  std::map<std::string, BackTable> tables_;  // by the destination table's name, in lower case
  std::map<uint64_t, b::TableMap> maps_;
  std::string gtid_;
  bool open_ = false;         // a source transaction
  bool inTransaction_ = false;  // a destination transaction's rows applied, its end not read yet
  size_t grouped_ = 0;
  std::chrono::steady_clock::time_point groupStarted_;
  std::optional<PgPipeline> pipeline_;  // the open source transaction's rows
  std::deque<std::pair<const BackTable*, const BackStatement*>> checks_;  // a row sent, its result unread
};

}  // namespace

bool reached(const BinlogPosition& a, const BinlogPosition& b) {
  return a.file > b.file || (a.file == b.file && a.offset >= b.offset);
}

void passFence(PgConnection& source, const std::string& slot, const std::vector<StateTable>& tables) {
  (void)slot;
  std::set<std::string> schemas;
  for (const StateTable& t : tables) schemas.insert(t.schema);
  for (const std::string& schema : schemas) {
    const PgResult r = source.execParams(
        "SELECT 1 FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace WHERE n.nspname = $1 AND p.proname = "
        "'quillbridge_fence' AND p.pronargs = 0",
        {schema});
    if (r.rows() > 0)
      source.exec("CREATE OR REPLACE FUNCTION " + pgQuoteIdent(schema) +
                  ".quillbridge_fence() RETURNS trigger LANGUAGE plpgsql AS " + fenceFunctionBody());
  }
}

struct ReverseSession::Open {
  Open(PgConnection& source, MyConnection& target, ReverseState& state, FollowObserver& observer,
       const Conventions& conventions, ReverseKeys* keys)
      : applier(source, target, state, observer, conventions, keys) {}
  Applier applier;
  MyConnection log;
  std::optional<BinlogReader> reader;
};

ReverseSession::ReverseSession(PgConnection& source, MyConnection& target, Reopener& reopener, ReverseState& state,
                               FollowObserver& observer, const Conventions& conventions, ReverseKeys* keys) {
  passFence(source, state.slot, state.tables);
  open_ = std::make_unique<Open>(source, target, state, observer, conventions, keys);
  reopener.reopen(open_->log);
  open_->reader.emplace(open_->log, state.applied, state.slot);
  open_->reader->prime();
}

ReverseSession::~ReverseSession() = default;

ReverseFigures ReverseSession::applyUntil(const std::optional<BinlogPosition>& until) {
  try {
    return open_->applier.run(*open_->reader, until);
  } catch (...) {
    open_->applier.rollback();
    throw;
  }
}

ReverseFigures reverseStream(PgConnection& source, MyConnection& target, Reopener& reopener, ReverseState& state,
                             FollowObserver& observer, const Conventions& conventions,
                             const std::optional<BinlogPosition>& until, ReverseKeys* keys) {
  return ReverseSession(source, target, reopener, state, observer, conventions, keys).applyUntil(until);
}

}  // namespace qb::follow
