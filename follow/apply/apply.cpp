/*
 * Turns row changes decoded from PostgreSQL logical replication into MySQL statements and applies
 * them in groups of whole source transactions. relation() or accept() must register a table before
 * its changes count; then begin(), the changes and commit() fill one batch per table, and
 * commitGroup() commits them together with the source position. Large groups go out early as
 * multi-statement texts, at most one awaiting its answer. Each statement has an Origin in matching
 * order, so that a server error can be traced to a row. Errors in applying drop the uncommitted
 * group through rollback() before they are thrown.
 */
#include "follow/apply.h"

#include <algorithm>
#include <iterator>

#include "db/pg.h"
#include "follow/changed_keys.h"
#include "follow/state.h"
#include "follow/values.h"

namespace qb::follow {

namespace {

// A batch stays well under any max_allowed_packet a server is set to; a bigger statement goes alone.
constexpr size_t kBatchBytes = 1 << 20;

// The key flag is not compared, so a change of key columns alone does not make a new shape.
bool sameColumn(const RelationColumn& a, const RelationColumn& b) {
  return a.name == b.name && a.typeOid == b.typeOid && a.typmod == b.typmod;
}

}  // namespace

// Known::table indexes both tables_ and batches_. The batches are sized once here, so entries must
// not be added or moved afterwards.
Apply::Apply(MyConnection& target, std::string slot, std::vector<FollowedTable>& tables, Lsn applied)
    : target_(target), slot_(std::move(slot)), tables_(tables), applied_(applied), batches_(tables.size()),
      batchLimit_(kBatchBytes) {}

// Tables are matched by name and not by relation id. Dropped entries are passed over, so a later
// entry of the same name can be found.
std::vector<FollowedTable>::iterator Apply::tableNamed(const Relation& relation) {
  return std::find_if(tables_.begin(), tables_.end(), [&](const FollowedTable& t) {
    return !t.dropped && t.schema() == relation.schema && t.name() == relation.name;
  });
}

// Unknown leaves the table unregistered and the decision to the caller; accept() takes the shape
// without checking it against the plan.
Apply::Shape Apply::relation(const Relation& relation) {
  // The old entry goes first, so that on NotFollowed or Unknown no later change is paired with an
  // outdated description.
  relations_.erase(relation.id);
  const auto found = tableNamed(relation);
  if (found == tables_.end()) return Shape::NotFollowed;
  FollowedTable& table = *found;
  const auto sameShape = [&](const std::vector<RelationColumn>& shape) {
    return std::equal(shape.begin(), shape.end(), relation.columns.begin(), relation.columns.end(), sameColumn);
  };
  if (std::none_of(table.shapes.begin(), table.shapes.end(), sameShape)) {
    // The plan's shape: each column sent is followed, of the type the plan read, and each followed
    // column is sent.
    const auto planned = [&](const RelationColumn& c) {
      const size_t position = table.columnNamed(c.name);
      if (position == std::string::npos) return false;
      const SourceColumn& column = table.plan.source.columns[position];
      return (c.typeOid == column.type.oid || c.typeOid == column.field.baseTypeOid) && c.typmod == column.type.typmod;
    };
    // Column names are unique within a table, so equal counts with every sent name found also
    // prove that no followed column is absent.
    if (relation.columns.size() != table.columns.size() ||
        !std::all_of(relation.columns.begin(), relation.columns.end(), planned))
      return Shape::Unknown;
    table.shapes.push_back(relation.columns);
  }
  accept(relation);
  return Shape::Followed;
}

void Apply::accept(const Relation& relation) {
  const auto found = tableNamed(relation);
  if (found == tables_.end()) {
    relations_.erase(relation.id);
    return;
  }
  const FollowedTable& table = *found;
  if (std::none_of(table.shapes.begin(), table.shapes.end(), [&](const std::vector<RelationColumn>& shape) {
        return std::equal(shape.begin(), shape.end(), relation.columns.begin(), relation.columns.end(), sameColumn);
      }))
    found->shapes.push_back(relation.columns);
  Known k{static_cast<size_t>(found - tables_.begin()), relation, {}, {}, table.foldingCollation()};
  k.insertHead = "INSERT INTO " + myQuoteIdent(table.target) + " (";
  bool first = true;
  for (const RelationColumn& c : relation.columns) {
    // Columns that are not followed get an entry too, because tuples are matched to columns by
    // index. Such an entry keeps followed unset and is left out of statements.
    Column& column = k.columns.emplace_back();
    column.key = c.key;
    const size_t position = table.columnNamed(c.name);
    if (position == std::string::npos) continue;
    column.field = table.field(position);
    column.followed = true;
    k.insertHead += (first ? "" : ",") + myQuoteIdent(column.field.targetName);
    first = false;
  }
  k.insertHead += ") VALUES ";
  relations_[relation.id] = std::move(k);
}

// Null means that changes of this relation are ignored. The pointer must not be kept across
// relation() or accept(), which erase or replace entries.
const Apply::Known* Apply::known(uint32_t relation) const {
  const auto found = relations_.find(relation);
  return found == relations_.end() ? nullptr : &found->second;
}

void Apply::begin(const Begin& begin) {
  // Holds back commitGroup() and advanceTo() until commit() arrives.
  inSource_ = true;
  // The commit record of a transaction already applied lies before the stored end.
  skipping_ = begin.finalLsn < applied_;
  // Only the first waiting transaction sets the time; commitGroup() and rollback() return it to 0.
  if (!skipping_ && oldestWaiting_ == 0) oldestWaiting_ = begin.commitTime;
}

// Builds the row's description for error messages, such as "id = 7, part = NULL". It can run
// before expectShape(), so the loop is bounded by both sizes.
std::string Apply::keyText(const Known& k, const Tuple& tuple, bool keyOnly) const {
  std::string text;
  for (size_t i = 0; i < k.columns.size() && i < tuple.size(); ++i) {
    if (keyOnly && !k.columns[i].key) continue;
    if (!text.empty()) text += ", ";
    text += k.relation.columns[i].name + " = ";
    const TupleValue& v = tuple[i];
    text += v.kind == TupleValue::Kind::Text ? v.text : v.kind == TupleValue::Kind::Null ? "NULL" : "(unchanged)";
  }
  return text;
}

void Apply::expectShape(const Known& k, const Tuple& tuple, const Origin& origin) {
  // A row of another shape than the table's last description: the server changed the table inside
  // the transaction without describing it again. Values are never paired with the wrong columns.
  if (tuple.size() != k.columns.size())
    fail(origin, "the source sent a row of " + std::to_string(tuple.size()) + " columns for a table it described with " +
                     std::to_string(k.columns.size()) +
                     " (its schema changed inside the transaction); the follow cannot go on");
}

// Always throws, so callers need no return after it. The origin must not live in batches_ or
// inFlight_, since rollback() clears them before the message is built.
void Apply::fail(const Origin& origin, const std::string& reason) {
  rollback();
  std::string text = "table " + myQuoteIdent(tables_[origin.table].target) + ", LSN " + lsnText(origin.lsn);
  if (!origin.key.empty()) text += ", row " + origin.key;
  throw DbError(err::kOverflow, text + ": " + reason);
}

void Apply::appendValue(const Known& k, size_t column, const TupleValue& value, std::string& out, const Origin& origin) {
  if (value.kind == TupleValue::Kind::Null) {
    out += "NULL";
    return;
  }
  // A value that cannot be written as a literal costs the whole uncommitted group, with the row
  // named in the error.
  try {
    appendLiteral(target_.handle(), k.columns[column].field, value.text, out);
  } catch (const DbError& e) {
    fail(origin, e.description());
  }
}

std::string Apply::whereClause(const Known& k, const Tuple& tuple, bool whole, const Origin& origin) {
  std::string where;
  for (size_t i = 0; i < k.columns.size() && i < tuple.size(); ++i) {
    if ((!whole && !k.columns[i].key) || !k.columns[i].followed) continue;
    // The source did not send this value, so there is nothing to compare with.
    if (tuple[i].kind == TupleValue::Kind::Unchanged) continue;
    if (!where.empty()) where += " AND ";
    const CopyField& field = k.columns[i].field;
    // The operator <=> also matches NULL with NULL, where = would find no row.
    const std::string column = myQuoteIdent(field.targetName);
    where += column + " <=> ";
    // Remembers where the literal starts so that it can be repeated. For column id it starts at 9,
    // and 'a' gives `id` <=> 'a' AND CAST(`id` AS BINARY) = CAST('a' AS BINARY).
    const size_t value = where.size();
    appendValue(k, i, tuple[i], where, origin);
    // The key's index finds the rows equal under the collation; the bytes pick the row itself.
    if (k.folding && field.collated && tuple[i].kind == TupleValue::Kind::Text)
      where += " AND CAST(" + column + " AS BINARY) = CAST(" + where.substr(value) + " AS BINARY)";
  }
  if (where.empty())
    fail(origin, "the source sent no key for the row (the table needs a primary key or REPLICA IDENTITY FULL)");
  return where;
}

void Apply::insert(const Insert& insert) {
  const Known* k = known(insert.relation);
  if (skipping_ || !k) return;
  if (changed_) changed_->inserted(k->relation, insert.row);
  ++pendingChanges_;
  // Without a key column, the error text lists the whole row.
  const bool keyed = std::any_of(k->columns.begin(), k->columns.end(), [](const Column& c) { return c.key; });
  Origin origin{k->table, lsn_, keyText(*k, insert.row, keyed)};
  expectShape(*k, insert.row, origin);
  std::string row = "(";
  for (size_t i = 0; i < k->columns.size() && i < insert.row.size(); ++i) {
    if (!k->columns[i].followed) continue;
    // A size of 1 is just the opening parenthesis, so the first value gets no comma.
    if (row.size() > 1) row += ',';
    appendValue(*k, i, insert.row[i], row, origin);
  }
  row += ')';
  // Joining an open INSERT adds no origin, so a server error in it is reported with the
  // statement's first row. The limit is 1,048,576 bytes: at 1,048,000, a row of 500 joins and one
  // of 600 starts a new statement.
  if (batches_[k->table].open == Open::Insert && batchBytes_ + row.size() < batchLimit_) {
    extend(k->table, "," + row);
    return;
  }
  addStatement(k->table, k->insertHead + row, std::move(origin), Open::Insert);
}

void Apply::update(const Update& update) {
  const Known* k = known(update.relation);
  if (skipping_ || !k) return;
  if (changed_) changed_->updated(k->relation, update);
  ++pendingChanges_;
  // 'O' marks a complete old row; another kind carries only the old key.
  const bool whole = update.oldKind == 'O';
  // Without an old tuple the key has not changed, so the new row's key finds the row.
  const Tuple& old = update.oldKind ? update.old : update.row;
  Origin origin{k->table, lsn_, keyText(*k, old, !whole)};
  expectShape(*k, update.row, origin);
  std::string set;
  for (size_t i = 0; i < k->columns.size() && i < update.row.size(); ++i) {
    // An unchanged TOASTed value is not sent: the destination keeps what it has.
    if (update.row[i].kind == TupleValue::Kind::Unchanged || !k->columns[i].followed) continue;
    if (!set.empty()) set += ',';
    set += myQuoteIdent(k->columns[i].field.targetName) + " = ";
    appendValue(*k, i, update.row[i], set, origin);
  }
  // With nothing left to set there is no statement, though the change has been counted.
  if (set.empty()) return;
  const std::string where = whereClause(*k, old, whole, origin);
  // A row identified by all its values may have duplicates; LIMIT 1 changes one copy, as the
  // source did.
  addStatement(k->table, "UPDATE " + myQuoteIdent(tableOf(*k).target) + " SET " + set + " WHERE " + where + " LIMIT 1",
               std::move(origin));
}

void Apply::remove(const Delete& remove) {
  const Known* k = known(remove.relation);
  if (skipping_ || !k) return;
  if (changed_) changed_->deleted(k->relation, remove);
  ++pendingChanges_;
  const bool whole = remove.oldKind == 'O';
  Origin origin{k->table, lsn_, keyText(*k, remove.old, !whole)};
  // A key of one column: the table's consecutive deletes go as one DELETE ... IN.
  const auto keys = std::count_if(k->columns.begin(), k->columns.end(), [](const Column& c) { return c.key; });
  const auto key = std::find_if(k->columns.begin(), k->columns.end(), [](const Column& c) { return c.key; });
  const size_t at = static_cast<size_t>(key - k->columns.begin());
  // Testing keys == 1 before key-> matters, as key is the end iterator when there is no key
  // column. NULL is kept out because IN would not match it.
  if (!whole && keys == 1 && key->followed && at < remove.old.size() && remove.old[at].kind == TupleValue::Kind::Text) {
    std::string value;
    appendValue(*k, at, remove.old[at], value, origin);
    if (batches_[k->table].open == Open::Delete && batchBytes_ + value.size() < batchLimit_) {
      extend(k->table, "," + value);
      return;
    }
    // The list is left open: keys 3 and 4 become IN (3, then ",4", and close() adds the final
    // ");".
    addStatement(k->table,
                 "DELETE FROM " + myQuoteIdent(tableOf(*k).target) + " WHERE " +
                     myQuoteIdent(key->field.targetName) + " IN (" + value,
                 std::move(origin), Open::Delete);
    return;
  }
  const std::string where = whereClause(*k, remove.old, whole, origin);
  addStatement(k->table, "DELETE FROM " + myQuoteIdent(tableOf(*k).target) + " WHERE " + where + " LIMIT 1",
               std::move(origin));
}

void Apply::truncate(const Truncate& truncate) {
  if (skipping_) return;
  for (uint32_t id : truncate.relations)
    if (const Known* k = known(id)) {
      if (changed_) changed_->truncated(k->relation);
      ++pendingChanges_;
      // TRUNCATE would commit the open transaction on MySQL.
      addStatement(k->table, "DELETE FROM " + myQuoteIdent(tableOf(*k).target), Origin{k->table, lsn_, {}});
    }
}

void Apply::commit(const Commit& commit) {
  inSource_ = false;
  // A skipped transaction is not counted and does not move sourceEnd_.
  if (skipping_) {
    skipping_ = false;
    return;
  }
  // Nothing is committed at the destination here; commitGroup() does that for all waiting
  // transactions.
  ++pendingTransactions_;
  sourceEnd_ = commit.endLsn;
}

// With nothing open this adds no text, so it can be called on an empty or already closed batch.
void Apply::close(TableBatch& batch) {
  if (batch.open == Open::Insert) batch.sql += ';';
  if (batch.open == Open::Delete) batch.sql += ");";
  batch.open = Open::None;
}

Apply::TableBatch& Apply::startStatement(size_t table, size_t bytes) {
  close(batches_[table]);
  // send() empties the batches of all tables, not just this one. The test for an empty batch lets
  // a statement above the limit be stored and sent alone.
  if (batchBytes_ > 0 && batchBytes_ + bytes >= batchLimit_) send();
  return batches_[table];
}

void Apply::addStatement(size_t table, const std::string& statement, Origin origin, Open open) {
  TableBatch& batch = startStatement(table, statement.size());
  batch.sql += statement;
  // An INSERT or a DELETE ... IN stays open for the rows or keys that follow it; close() ends it.
  if (open == Open::None) batch.sql += ';';
  batch.open = open;
  // One origin per statement, in statement order; await() relies on this to find the failing row.
  batch.origins.push_back(std::move(origin));
  // The added byte is for the terminator. A DELETE list ends in two characters, so batchBytes_ is
  // a close estimate.
  batchBytes_ += statement.size() + 1;
}

void Apply::extend(size_t table, const std::string& more) {
  batches_[table].sql += more;
  batchBytes_ += more.size();
}

void Apply::await() {
  if (!inFlight_) return;
  // Taken out and reset before the answer is read, so that a rollback() on failure does not try to
  // read it a second time.
  std::vector<Origin> origins = std::move(*inFlight_);
  inFlight_.reset();
  try {
    target_.finishSent();
  } catch (const StatementError& e) {
    // Statements are numbered from 1: with three origins, statement 2 is origins[1], and statement
    // 4 is the position update, which has no origin and is rethrown as it is. A number of 0 wraps
    // round and fails the bound check.
    const size_t index = e.statement() - 1;
    if (index < origins.size()) fail(origins[index], e.description());
    rollback();
    throw;
  } catch (const DbError&) {
    rollback();
    throw;
  }
}

void Apply::send(const std::string& tail, bool wait) {
  if (batchBytes_ == 0 && tail.empty()) {
    if (wait) await();
    return;
  }
  std::string text;
  text.reserve(batchBytes_ + tail.size() + 16);
  std::vector<Origin> origins;
  // Text and origins are joined in the same table order, which keeps their indexes aligned. Order
  // is kept within a table but not between tables.
  for (TableBatch& batch : batches_) {
    close(batch);
    text += batch.sql;
    std::move(batch.origins.begin(), batch.origins.end(), std::back_inserter(origins));
    batch.sql.clear();
    batch.origins.clear();
  }
  batchBytes_ = 0;
  text += tail;
  // The previous text must be answered before another is sent. Waiting only now lets the server
  // work while this one is built; if it failed, the new text is dropped with the group.
  await();
  try {
    // The transaction opens with the first text and stays open over later ones until
    // commitGroup().
    if (!target_.inTransaction()) target_.beginTrans();
    target_.sendText(text);
  } catch (const DbError&) {
    rollback();
    throw;
  }
  // Set only after a successful send, so rollback() does not wait for an answer that will not
  // come.
  inFlight_ = std::move(origins);
  if (wait) await();
}

void Apply::commitGroup() {
  if (inSource_) return;  // never splits a source transaction
  if (pendingTransactions_ == 0) {
    send({}, true);
    return;
  }
  // The position travels in the same transaction as the changes, so both are stored or neither is.
  // After a restart begin() can then tell what was applied.
  send(positionUpdate(target_.handle(), slot_, sourceEnd_) + ";", true);
  try {
    target_.commitTrans();
  } catch (const DbError&) {
    rollback();
    throw;
  }
  // Moved only after the commit has succeeded, as begin() skips transactions by it.
  applied_ = sourceEnd_;
  oldestWaiting_ = 0;
  transactions_ += pendingTransactions_;
  changes_ += pendingChanges_;
  pendingTransactions_ = 0;
  pendingChanges_ = 0;
}

void Apply::advanceTo(Lsn end) {
  // Storing a position beyond waiting transactions would make begin() skip them after a restart.
  // The position also does not move backwards.
  if (inSource_ || pendingTransactions_ > 0 || end <= applied_) return;
  target_.execute(positionUpdate(target_.handle(), slot_, end));
  applied_ = end;
  sourceEnd_ = std::max(sourceEnd_, end);
}

// Called while another error is being handled, so its own DbErrors are swallowed to keep the first
// one. applied_ is untouched, as it tells what the destination has committed.
void Apply::rollback() noexcept {
  // The answer to a text in flight is read first: the connection takes nothing else before it.
  if (inFlight_) {
    inFlight_.reset();
    try {
      target_.finishSent();
    } catch (const DbError&) {
    }
  }
  for (TableBatch& batch : batches_) batch = TableBatch{};
  batchBytes_ = 0;
  pendingTransactions_ = 0;
  pendingChanges_ = 0;
  oldestWaiting_ = 0;
  // The rest of the interrupted transaction is given up; the stream has to start again from a
  // begin().
  inSource_ = false;
  skipping_ = false;
  // A closed connection needs nothing more, as MySQL rolls back an open transaction when its
  // connection ends.
  if (!target_.isOpen() || !target_.inTransaction()) return;
  try {
    target_.rollbackTrans();
  } catch (const DbError&) {
  }
}

}  // namespace qb::follow
