#include "engine/run_session.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <set>

#include "convert/names.h"
#include "db/schema_objects.h"
#include "engine/missing_keys.h"
#include "engine/planning.h"
#include "engine/snapshot.h"
#include "engine/verify_definitions.h"
#include "session_table.h"

namespace qb {

namespace {

// A table's status in the results, by how the run loop says it ended.
constexpr TableStatus kStatusOf[] = {TableStatus::Ok, TableStatus::Failed, TableStatus::Stopped};
static_assert(std::size(kStatusOf) == static_cast<size_t>(TableEnd::Stopped) + 1);

bool converted(const TableResult& r) { return r.status == TableStatus::Ok || r.status == TableStatus::Scripted; }

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The table of a verification of an earlier copy: nothing is converted, nothing sent.
class NoConversion final : public TableConversion {
 public:
  bool createSchema() const override { return false; }
  bool addColumns() const override { return false; }
  bool erase() const override { return false; }
  bool copyRows() const override { return false; }
  bool sendIndexes() const override { return false; }
  bool sendToTarget() const override { return false; }
  Conventions conventions() const override { return {}; }
  void statement(StatementRole, const std::string&) override {}
  void failed(const DbError&) override {}
  void setProgress(int) override {}
  void yield() override {}
  bool stopRequested() const override { return false; }
};

}  // namespace

std::vector<LeftBehind> allLeftBehind(const std::vector<TableResult>& results, const RunRecord& run) {
  std::vector<LeftBehind> all;
  for (const TableResult& r : results) all.insert(all.end(), r.notConverted.begin(), r.notConverted.end());
  all.insert(all.end(), run.schemaNotConverted.begin(), run.schemaNotConverted.end());
  return all;
}

// What the session keeps of each table besides its result.
struct RunSession::Kept {
  std::string script;
  std::string held;
  bool dropped = false;
  TableKeys keys;  // only of a table that converted
  std::pair<std::string, std::string> source;  // the source table's schema and name, once planned
  std::map<std::string, std::vector<std::string>> keyColumns;  // each key's own columns, by its name
};

// What a worker holds of the table it is on.
struct RunSession::Worker {
  std::optional<TableRecording> recording;
  std::optional<SessionTable> table;
  std::chrono::steady_clock::time_point start;
};

RunSession::RunSession(const RunSettings& settings, std::vector<SessionPair> pairs, std::vector<TableResult>& results,
                       RunRecord& record)
    : settings_(settings), pairs_(std::move(pairs)), results_(results), record_(record) {}

RunSession::~RunSession() = default;

RunSummary RunSession::run(SessionObserver& observer) {
  observer_ = &observer;
  kept_.assign(results_.size(), {});
  workers_.clear();
  for (size_t i = 0; i < pairs_.size(); ++i) workers_.push_back(std::make_unique<Worker>());
  std::vector<RunConnections> connections;
  for (const SessionPair& pair : pairs_) connections.push_back({pair.source, pair.target});
  if (settings_.verifyOnly) {
    const RunSummary summary = RunTables(connections, *this, [this](size_t worker, const RunTable& table, const TableStart&) {
      return verifyEarlierCopy(worker, table);
    });
    record_.stopped = stopAsked();
    record_.constraints = "none";
    return summary;
  }
  // Every worker reads every table at one moment of the source; a dry run reads no rows, nor does a
  // closed connection, whose tables fail on their own. Nothing is touched before the snapshot and
  // the locks are good.
  std::optional<RunSnapshot> snapshot;
  std::vector<std::unique_ptr<SnapshotReads>> reads;
  if (!settings_.dryRun && !pairs_.empty() && pairs_[0].source.isOpen()) {
    openState();
    try {
      for (const SessionPair& pair : pairs_)
        if (pair.source.isOpen())
          reads.push_back(std::make_unique<SnapshotReads>(pair.source, settings_.lockTables, settings_.lockWaitSeconds));
      snapshot = settings_.snapshot ? RunSnapshot::imported(pairs_[0].source, *settings_.snapshot)
                                    : RunSnapshot::exportBeside(pairs_[0].source);
      for (const auto& read : reads) read->readAt(*snapshot);
    } catch (const DbError& e) {
      throw SnapshotUnavailable{e};
    }
  }
  const RunSummary summary = RunTables(connections, *this);
  reads.clear();
  observer.tablesDone();
  record_.stopped = stopAsked();
  // A stop cuts the sessions: the listing would only fail.
  if (!record_.stopped) readSchemaLeftBehind();
  finishConstraints();
  closeState();
  return summary;
}

// The state table and the source's change marks, before the snapshot the marks must not postdate.
void RunSession::openState() {
  if (!(settings_.recordProgress || settings_.resume) || !pairs_[0].target.isOpen()) return;
  state_.emplace();
  try {
    state_->open(pairs_[0].target, settings_.resume);
    marks_ = sourceChangeMarks(pairs_[0].source);
  } catch (const DbError& e) {
    // Without it a run goes as it always went (an account may lack CREATE); a resume cannot.
    state_.reset();
    if (settings_.resume) throw RunStateUnavailable{e};
    return;
  }
  for (size_t i = 0; i < pairs_.size(); ++i) workers_[i]->recording.emplace(TableRecording{pairs_[i].source, pairs_[i].target, *state_, marks_});
}

// A run that finished every table and key leaves nothing to resume.
void RunSession::closeState() {
  if (!state_ || record_.stopped || !keysOk_ || record_.constraints == "failed") return;
  if (!std::all_of(results_.begin(), results_.end(), [](const TableResult& r) { return r.status == TableStatus::Ok; }))
    return;
  MyConnection* target = openTarget();
  if (!target) return;
  try {
    RunState::remove(*target);
  } catch (const DbError&) {
    // Left behind, it only lets a later --resume keep tables that are finished.
  }
}

TableResult& RunSession::resultAt(size_t position) {
  const std::lock_guard lock(mutex_);
  if (results_.size() <= position) results_.resize(position + 1);
  if (kept_.size() < results_.size()) kept_.resize(results_.size());
  return results_[position];
}

std::optional<RunTable> RunSession::next() {
  std::optional<RunTable> table = observer_->next();
  if (table) {
    TableResult& r = resultAt(table->position);
    if (r.table.empty()) r.table = table->source.name;
  }
  return table;
}

bool RunSession::stopAsked() const { return observer_->stopAsked(); }

TableStart RunSession::started(size_t worker, const RunTable& table) {
  TableResult& r = resultAt(table.position);
  Worker& w = *workers_[worker];
  w.start = std::chrono::steady_clock::now();
  if (settings_.verifyOnly) {
    static NoConversion none;
    return {none, 0};
  }
  const TableStart door = observer_->started(worker, table, r);
  w.table.emplace(door.conversion, settings_, w.recording ? &*w.recording : nullptr);
  return {*w.table, door.progressTotal};
}

// Against an earlier copy, under the settings' conventions, writing nothing.
TableEnding RunSession::verifyEarlierCopy(size_t worker, const RunTable& table) {
  TableResult& r = resultAt(table.position);
  const SessionPair& pair = pairs_[worker];
  const auto start = std::chrono::steady_clock::now();
  try {
    const TablePlan plan = readTablePlan(pair.source, table.source, destinationOf(pair.target, settings_.conventions));
    r.verification = VerifyTable(pair.source, pair.target, plan, pair.verifyTarget);
    compareDefinitions(pair.target, plan, *r.verification, true);
  } catch (const DbError& e) {
    r.verification = TableVerification{};
    r.verification->error = e;
  }
  r.verifySeconds = secondsSince(start);
  r.verification->stopped = r.verification->error && stopAsked();
  r.target = r.verification->target;
  TableEnding ending;
  ending.end = TableEnd::Converted;
  return ending;
}

void RunSession::lost(size_t worker, const DbError& error) { observer_->lost(worker, error); }

void RunSession::ended(size_t worker, const RunTable& table, const TableEnding& ending) {
  const size_t task = table.position;
  TableResult& r = resultAt(task);
  if (settings_.verifyOnly) {
    // Only a destination name an earlier table took fails here: the table is not compared.
    if (ending.error) {
      r.status = TableStatus::Failed;
      r.errorNumber = ending.error->number();
      r.errorText = ending.error->description();
    }
    return;
  }
  Worker& w = *workers_[worker];
  r.target = ending.outcome.targetName;
  r.rowsWritten = static_cast<int64_t>(ending.outcome.rowsCopied);
  r.rowsRead = ending.end == TableEnd::Converted ? r.rowsWritten : std::max(w.table->rows(), r.rowsWritten);
  r.status = kStatusOf[static_cast<size_t>(ending.end)];
  if (r.status == TableStatus::Ok && settings_.dryRun) r.status = TableStatus::Scripted;
  if (ending.error) {
    r.errorNumber = ending.error->number();
    r.errorText = ending.error->description();
  }
  r.seconds = secondsSince(w.start);
  if (ending.outcome.rowPath) r.rowPath = copyPathName(*ending.outcome.rowPath);
  r.copySeconds = ending.outcome.copySeconds;
  r.indexSeconds = ending.outcome.indexSeconds;
  if (const std::optional<uint64_t> kept = w.table->keptRows(); kept && r.status == TableStatus::Ok) {
    r.resumed = true;
    r.rowsRead = r.rowsWritten = static_cast<int64_t>(*kept);
  }
  if (ending.outcome.plan) {
    r.notConverted = ending.outcome.plan->carried.leftBehind;
    for (const Change& c : ending.outcome.plan->carried.changes)
      if (changeApplies(c, settings_.mode != Mode::Empty, settings_.indexes != Disposition::None, settings_.data))
        r.changes.push_back(c);
    const std::string& schema = ending.outcome.plan->source.schema;
    const std::lock_guard lock(mutex_);
    if (std::find(schemas_.begin(), schemas_.end(), schema) == schemas_.end()) schemas_.push_back(schema);
  }
  const SessionPair& pair = pairs_[worker];
  // The verification compares by the conversion's own plan.
  if (settings_.verify && r.status == TableStatus::Ok && ending.outcome.plan) {
    observer_->verifying(task);
    const auto start = std::chrono::steady_clock::now();
    r.verification = VerifyTable(pair.source, pair.target, *ending.outcome.plan, pair.verifyTarget);
    // The foreign keys come once every table is done.
    compareDefinitions(pair.target, *ending.outcome.plan, *r.verification, false);
    r.verifySeconds = secondsSince(start);
    r.verification->stopped = r.verification->error && stopAsked();
  }
  Kept& kept = kept_[task];
  kept.script = w.table->script();
  kept.held = w.table->held();
  kept.dropped = r.status == TableStatus::Stopped && w.table->dropped();
  if (converted(r) && ending.outcome.plan && settings_.constraints != Disposition::None) {
    const TablePlan& plan = *ending.outcome.plan;
    kept.keys = {plan.names.table, foreignKeyStatements(plan.source, plan.names, &plan.carried)};
    for (size_t i = 0; i < kept.keys.keys.size() && i < plan.source.foreignKeys.size(); ++i)
      for (const KeyColumn& c : plan.source.foreignKeys[i].columns)
        kept.keyColumns[kept.keys.keys[i].name].push_back(lowerCase(plan.names.columns.at(c.position)));
  }
  if (ending.outcome.plan) kept.source = {ending.outcome.plan->source.schema, ending.outcome.plan->source.name};
  observer_->ended(worker, table, ending, r);
}

// What the plan created (not a table that was there already and only emptied) is compared once
// its rows are equal or not; a destination that cannot be read fails the verification.
void RunSession::compareDefinitions(MyConnection& target, const TablePlan& plan, TableVerification& v, bool keys) const {
  if (v.error || settings_.mode == Mode::Empty) return;
  try {
    std::vector<std::string> differences = definitionDifferences(target, plan, settings_.indexes == Disposition::Apply);
    if (keys && settings_.constraints == Disposition::Apply)
      for (std::string& d :
           foreignKeyDifferences(target, plan.names.table, foreignKeyStatements(plan.source, plan.names, &plan.carried)))
        differences.push_back(std::move(d));
    v.addDefinitions(differences);
  } catch (const DbError& e) {
    v.error = e;
    v.equal = false;
  }
}

// The keys as the destination holds them after they were sent, for each table whose definitions
// were compared.
void RunSession::compareForeignKeys(MyConnection& target) {
  for (size_t task = 0; task < kept_.size() && task < results_.size(); ++task) {
    std::optional<TableVerification>& v = results_[task].verification;
    const TableKeys& keys = kept_[task].keys;
    if (!v || v->error || !v->definitions || keys.keys.empty()) continue;
    try {
      v->addDefinitions(foreignKeyDifferences(target, keys.table, keys.keys));
    } catch (const DbError& e) {
      v->error = e;
      v->equal = false;
    }
  }
}

// When every pair has lost its destination, the tables none of them reached are not started: the
// loss is the failure of the table it caught, said once, not again as each later table's.
void RunSession::unreached(const RunTable& table, const DbError& lost) {
  TableResult& r = resultAt(table.position);
  r.status = TableStatus::NotStarted;
  observer_->unreached(table, lost, r);
}

// The views, functions, procedures and unowned sequences of the schemas the run's tables are in.
// A source that cannot tell leaves the list short: the tables are done.
void RunSession::readSchemaLeftBehind() {
  PgConnection& source = pairs_[0].source;
  if (schemas_.empty() || !source.isOpen()) return;
  try {
    for (const SchemaObject& object : readSchemaObjects(source, schemas_))
      record_.schemaNotConverted.push_back(leftBehindOf(object));
  } catch (const DbError& e) {
    schemaError_ = e;
  }
}

MyConnection* RunSession::openTarget() const {
  for (const SessionPair& pair : pairs_)
    if (pair.target.isOpen()) return &pair.target;
  return nullptr;
}

// Foreign keys go after every table, so each finds the table it refers to; a table that failed or
// was stopped brings none.
void RunSession::finishConstraints() {
  if (settings_.constraints != Disposition::None) {
    leaveOutKeysToMissingTables();
    // Only a table this run did not create can hold keys already.
    const bool tablesThere = settings_.mode == Mode::Empty || settings_.mode == Mode::AddColumns ||
                             std::any_of(results_.begin(), results_.end(), [](const TableResult& r) { return r.resumed; });
    if (settings_.constraints == Disposition::Apply && !settings_.dryRun && tablesThere) leaveOutKeysThere();
    distinguishKeyNames();
  }
  const bool any = std::any_of(kept_.begin(), kept_.end(), [](const Kept& k) { return !k.keys.keys.empty(); });
  if (settings_.constraints == Disposition::None || !any) {
    record_.constraints = "none";
    return;
  }
  if (record_.stopped) {
    record_.constraints = "skipped";
    return;
  }
  if (settings_.dryRun || settings_.constraints == Disposition::Script) {
    record_.constraints = "scripted";
    return;
  }
  MyConnection* target = openTarget();
  if (!target) {
    record_.constraints = "failed";
    record_.constraintsError = "no destination connection is left to apply the foreign keys on";
    keysOk_ = false;
    return;
  }
  const bool rowsThere = settings_.data || settings_.mode == Mode::Empty || settings_.mode == Mode::AddColumns;
  keysSent_ = applyForeignKeys(*target, keys(), rowsThere);
  if (settings_.verify) compareForeignKeys(*target);
  record_.constraints = keysSent_->failed() ? "failed" : "applied";
  record_.constraintsError = foreignKeyFailureText(*keysSent_);
  keysOk_ = keysSent_->failed() == 0;
}

// A key whose referenced table neither this run converted nor the destination holds (a table left
// out, one partition of a partitioned table) would only be refused, and one whose destination name
// this run gave another source table ("a"."t" beside "b"."t") would reference the wrong table: neither
// is sent, and each is listed as not converted. A destination whose tables cannot be read leaves every
// other key to be sent.
void RunSession::leaveOutKeysToMissingTables() {
  std::set<std::string> there;
  std::map<std::string, std::pair<std::string, std::string>> copyOf;  // destination table: its source table
  for (size_t task = 0; task < results_.size(); ++task)
    if (converted(results_[task])) {
      there.insert(results_[task].target);
      if (task < kept_.size()) copyOf.emplace(results_[task].target, kept_[task].source);
    }
  bool read = false;
  if (MyConnection* target = openTarget()) {
    try {
      MyResult tables = target->query("SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE()");
      std::vector<std::optional<std::string>> row;
      while (tables.next(row))
        if (!row.empty() && row[0]) there.insert(*row[0]);
      read = true;
    } catch (const DbError&) {
    }
  }
  for (size_t task = 0; task < kept_.size(); ++task) {
    std::vector<ForeignKeyStatement>& keys = kept_[task].keys.keys;
    const auto whyLeftOut = [&](const ForeignKeyStatement& key) -> std::string {
      const auto copy = copyOf.find(key.referencedTable);
      if (copy != copyOf.end() && copy->second != std::pair(key.referencedSchema, key.referencedSourceName))
        return "it references \"" + key.referencedSchema + "\".\"" + key.referencedSourceName +
               "\", which this run did not convert: the destination's " + qb::quoted(key.referencedTable) +
               " is the copy of \"" + copy->second.first + "\".\"" + copy->second.second + "\"";
      if (read && !there.count(key.referencedTable))
        return "it references " + qb::quoted(key.referencedTable) +
               ", which this run did not convert and the destination does not hold";
      return {};
    };
    std::vector<ForeignKeyStatement> sent;
    for (ForeignKeyStatement& key : keys) {
      const std::string why = whyLeftOut(key);
      if (why.empty()) {
        sent.push_back(std::move(key));
        continue;
      }
      keysLeftOut_ += std::string(keysLeftOut_.empty() ? "" : "; ") + qb::quoted(key.name) + " on " +
                      qb::quoted(results_[task].target) + ": " + why;
      const std::string& schema = settings_.schema ? *settings_.schema : std::string();
      results_[task].notConverted.push_back({"foreign key", schema, results_[task].table, key.name, key.text, why});
    }
    keys = std::move(sent);
  }
}

// A table that was there already (emptied, given columns, or finished by an earlier run) may hold
// its keys: one of the same name, or over the same columns to the same table, is not sent again.
void RunSession::leaveOutKeysThere() {
  MyConnection* target = openTarget();
  if (!target || record_.stopped) return;
  std::map<std::string, HeldKeys> held;
  try {
    held = readHeldKeys(*target);
  } catch (const DbError&) {
    return;
  }
  for (Kept& kept : kept_) {
    const auto it = held.find(lowerCase(kept.keys.table));
    if (it == held.end()) continue;
    std::erase_if(kept.keys.keys, [&](const ForeignKeyStatement& key) {
      const std::string name = lowerCase(key.name);
      const std::string referenced = lowerCase(key.referencedTable);
      const std::vector<std::string>& columns = kept.keyColumns[key.name];
      return std::any_of(it->second.foreignKeys.begin(), it->second.foreignKeys.end(), [&](const HeldKeys::Key& k) {
        return k.name == name || (k.columns == columns && k.referencedTable == referenced);
      });
    });
  }
}

// Two tables' keys of one name would clash in the database, as would a key of a table the run
// leaves alone: the later key takes a suffix. A destination that cannot tell leaves the run's own.
void RunSession::distinguishKeyNames() {
  std::set<std::string> ours, taken;
  for (const TableResult& r : results_)
    if (converted(r)) ours.insert(r.target);
  if (MyConnection* target = openTarget()) {
    try {
      MyResult keys = target->query(
          "SELECT TABLE_NAME, CONSTRAINT_NAME FROM information_schema.REFERENTIAL_CONSTRAINTS "
          "WHERE CONSTRAINT_SCHEMA = DATABASE()");
      std::vector<std::optional<std::string>> row;
      while (keys.next(row))
        if (row.size() == 2 && row[0] && row[1] && !ours.count(*row[0])) taken.insert(lowerCase(*row[1]));
    } catch (const DbError&) {
    }
  }
  std::vector<std::vector<ForeignKeyStatement>*> tables;
  for (Kept& k : kept_) tables.push_back(&k.keys.keys);
  distinguishForeignKeys(tables, taken);
}

std::vector<TableKeys> RunSession::keys() const {
  std::vector<TableKeys> out;
  for (const Kept& k : kept_)
    if (!k.keys.keys.empty()) out.push_back(k.keys);
  return out;
}

std::string RunSession::scriptText() const {
  std::string script;
  for (size_t i = 0; i < results_.size(); ++i)
    if (results_[i].status != TableStatus::NotStarted)
      script += "-- " + commentText(results_[i].table) + "\n" + changeComments(results_[i].table, results_[i].changes) +
                kept_[i].script + "\n";
  if (record_.constraints == "scripted") script += "-- foreign keys, once every table is there\n" + foreignKeyText(keys());
  for (const LeftBehind& item : allLeftBehind(results_, record_)) script += leftBehindComment(item);
  return script;
}

std::string RunSession::heldText() const {
  std::string text;
  for (const Kept& k : kept_) text += k.held;
  if (!settings_.dryRun && record_.constraints == "scripted") text += foreignKeyText(keys());
  return text;
}

std::vector<std::string> RunSession::droppedTables() const {
  std::vector<std::string> out;
  for (size_t i = 0; i < kept_.size() && i < results_.size(); ++i)
    if (kept_[i].dropped) out.push_back(results_[i].table);
  return out;
}

}  // namespace qb
