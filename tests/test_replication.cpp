/*
 * Tests the PostgreSQL replication client from its smallest parts up to a live server. The first
 * tests need no server: they convert WAL positions to and from text and feed hand-built bytes to
 * the pgoutput decoder. The `Replication` tests then create a slot on a scratch database, start a
 * stream from it, change tables over another connection and compare the decoded messages, turned
 * into short lines, with the lines expected. Order matters there: the publication exists before
 * the slot, and the slot before the changes that the stream is to bring. The last tests cover
 * confirming a position, resuming after it, and the ways a waiting stream ends.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>
#include <set>
#include <thread>
#include <variant>

#include "db/big_endian.h"
#include "db/pg_replication.h"
#include "follow/pgoutput.h"
#include "support/paused_process.h"
#include "support/servers.h"

namespace qb::test {
namespace {

using namespace std::chrono_literals;
using follow::Begin;
using follow::Commit;
using follow::Message;

// The text is the high and the low 32 bits in hexadecimal with a slash between, neither half
// padded: 0x16B374D848 splits into 0x16 and 0xB374D848. The cases include both sides of the carry
// into the high half and the largest value.
TEST(Lsn, TextRoundTrips) {
  const struct {
    Lsn lsn;
    const char* text;
  } cases[] = {
      {0, "0/0"},
      {0xFFFFFFFF, "0/FFFFFFFF"},
      {0x100000000, "1/0"},
      {0x16B374D848, "16/B374D848"},
      {UINT64_MAX, "FFFFFFFF/FFFFFFFF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lsnText(c.lsn), c.text);
    EXPECT_EQ(parseLsn(c.text), c.lsn) << c.text;
  }
  // As the server reads them: either case, leading zeros up to eight digits a half.
  EXPECT_EQ(parseLsn("16/b374d848"), Lsn{0x16B374D848});
  // The low half's leading zero holds a place: 0x16 shifted by 32 bits plus 0x0B374D84 is
  // 0x160B374D84.
  EXPECT_EQ(parseLsn("00000016/0B374D84"), Lsn{0x160B374D84});
}

// The signs, blanks and `0x` are here because common number parsers accept them, and nine digits
// because they exceed the 32 bits of a half. The result must be an empty optional rather than 0,
// which is itself a valid position.
TEST(Lsn, AnythingElseIsNoLsn) {
  for (const char* text : {"", "/", "1/", "/1", "1//2", "1/2/3", "G/1", " 1/2", "1/2 ", "+1/2", "-1/2", "0x1/2",
                           "123456789/0", "0/123456789", "1-2"})
    EXPECT_EQ(parseLsn(text), std::nullopt) << '"' << text << '"';
}

// A protocol message built byte by byte.
struct Bytes {
  // Each method appends to this string and returns the builder, so a message reads left to right
  // as one chain. Taking `s` at the end of the chain yields the payload.
  std::string s;
  Bytes& ch(char c) { return s += c, *this; }
  Bytes& i16(int16_t v) { return appendBigEndian(s, v), *this; }
  Bytes& i32(int32_t v) { return appendBigEndian(s, v), *this; }
  Bytes& i64(int64_t v) { return appendBigEndian(s, v), *this; }
  Bytes& raw(std::string_view t) { return s += t, *this; }
  // Strings in the protocol end with a zero byte; `raw` leaves it out, which is how the cases
  // build a string without its end.
  Bytes& str(std::string_view t) { return raw(t).ch('\0'); }
  // One column value in text form: the kind 't', a 32-bit byte length, then the bytes without a
  // terminator. The broken cases spell these parts out by hand to give a wrong length.
  Bytes& text(std::string_view t) { return ch('t').i32(static_cast<int32_t>(t.size())).raw(t); }
};

// Origins come only from a server that replays another's changes; the test server sends none.
TEST(Pgoutput, DecodesAnOrigin) {
  const Message m = follow::decode(Bytes().ch('O').i64(0x1600000010).str("upstream").s);
  ASSERT_TRUE(std::holds_alternative<follow::Origin>(m));
  EXPECT_EQ(std::get<follow::Origin>(m).lsn, Lsn{0x1600000010});
  EXPECT_EQ(std::get<follow::Origin>(m).name, "upstream");
}

TEST(Pgoutput, AMessageItCannotReadFailsNamingItsType) {
  // A whole begin message is 21 bytes: the type, two 64-bit fields and a 32-bit transaction id.
  // Cut to 12 bytes, it stops three bytes into the second 64-bit field.
  const std::string begin = Bytes().ch('B').i64(1).i64(2).i32(3).s;
  const struct {
    const char* name;
    // A `std::string`, since payloads hold zero bytes at which a C string would end.
    std::string payload;
    const char* says;
  } cases[] = {
      {"empty", "", "pgoutput message is empty"},
      {"a logical decoding message, not asked for", Bytes().ch('M').ch(0).i64(1).str("p").i32(0).s,
       "pgoutput message 'M' is of no type"},
      {"an unprintable type", std::string(1, '\0'), "pgoutput message 0x00 is of no type"},
      {"a cut begin", begin.substr(0, 12), "pgoutput message 'B' ends early"},
      {"bytes after a whole begin", begin + "x", "pgoutput message 'B' has 1 bytes too many"},
      {"a cut commit", Bytes().ch('C').ch(0).i64(1).i64(2).s, "pgoutput message 'C' ends early"},
      {"a relation name without its end", Bytes().ch('R').i32(1).str("public").raw("item").s,
       "pgoutput message 'R' has a string without its end"},
      {"an unknown replica identity", Bytes().ch('R').i32(1).str("public").str("item").ch('x').i16(0).s,
       "pgoutput message 'R' has an unknown replica identity 'x'"},
      {"a relation with fewer columns than it counts",
       Bytes().ch('R').i32(1).str("").str("t").ch('d').i16(2).ch(1).str("id").i32(23).i32(-1).s,
       "pgoutput message 'R' ends early"},
      {"a cut type", Bytes().ch('Y').i32(16384).str("public").s, "pgoutput message 'Y' has a string without its end"},
      {"an insert without its row marker", Bytes().ch('I').i32(1).ch('K').i16(0).s,
       "pgoutput message 'I' has 'K' where one of 'N' belongs"},
      // 'b' is a binary value, which protocol version 1 without the binary option never sends.
      {"an unknown column kind", Bytes().ch('I').i32(1).ch('N').i16(1).ch('b').i32(0).s,
       "pgoutput message 'I' has a column of unknown kind 'b'"},
      {"a value longer than the message", Bytes().ch('I').i32(1).ch('N').i16(1).ch('t').i32(100).raw("abc").s,
       "pgoutput message 'I' ends early"},
      {"a value of negative length", Bytes().ch('I').i32(1).ch('N').i16(1).ch('t').i32(-1).s,
       "pgoutput message 'I' has a value of length -1"},
      {"a row of negative width", Bytes().ch('I').i32(1).ch('N').i16(-1).s,
       "pgoutput message 'I' has a row of -1 columns"},
      {"an update with its old row only", Bytes().ch('U').i32(1).ch('O').i16(1).text("a").s,
       "pgoutput message 'U' ends early"},
      {"an update with two old rows", Bytes().ch('U').i32(1).ch('K').i16(1).text("a").ch('K').i16(1).text("b").s,
       "pgoutput message 'U' has 'K' where one of 'N' belongs"},
      {"a delete with a new row", Bytes().ch('D').i32(1).ch('N').i16(1).text("a").s,
       "pgoutput message 'D' has 'N' where one of 'KO' belongs"},
      {"a truncate counting more tables than it holds", Bytes().ch('T').i32(1000000000).ch(0).i32(1).s,
       "pgoutput message 'T' ends early"},
      {"a cut origin", Bytes().ch('O').i64(1).s, "pgoutput message 'O' has a string without its end"},
  };
  for (const auto& c : cases) {
    try {
      // Reaching the line after this call means that the broken message was accepted, which is the
      // failure. Only `DbError` is caught, so another exception type also fails the test.
      follow::decode(c.payload);
      ADD_FAILURE() << c.name << ": decoded";
    } catch (const DbError& e) {
      EXPECT_EQ(e.number(), err::kPostgres) << c.name;
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << c.name << ": " << e.what();
    }
  }
}

// A message as one line: the relation by name, each value as its text, ~n for NULL, ~u for a value
// left as it was, and texts too long to read as their length.
class Describer {
 public:
  // Picks the `describe` overload for the type the message holds. The object keeps state between
  // calls, so messages must be passed in the order they arrived: a relation has to come before the
  // rows that refer to it.
  std::string operator()(const Message& m) {
    return std::visit([this](const auto& x) { return describe(x); }, m);
  }

 private:
  static std::string row(const follow::Tuple& t) {
    std::string out;
    for (const follow::TupleValue& v : t) {
      if (!out.empty()) out += '|';
      if (v.kind == follow::TupleValue::Kind::Null) out += "~n";
      else if (v.kind == follow::TupleValue::Kind::Unchanged) out += "~u";
      else out += v.text.size() > 40 ? "<" + std::to_string(v.text.size()) + " chars>" : v.text;
    }
    return out;
  }
  // Row messages carry only the relation's id. An id not announced so far shows as `?` and the
  // number, so a missing relation message appears in the compared lines instead of stopping the
  // test.
  std::string name(uint32_t id) { return names_.count(id) ? names_[id] : "?" + std::to_string(id); }
  std::string describe(const follow::Begin&) { return "B"; }
  std::string describe(const follow::Commit&) { return "C"; }
  std::string describe(const follow::Origin& o) { return "O " + o.name; }
  std::string describe(const follow::TypeInfo& t) { return "Y " + t.schema + "." + t.name; }
  std::string describe(const follow::Relation& r) {
    // A later relation message with the same id replaces the name, so the lines after it use the
    // newest one.
    names_[r.id] = r.name;
    std::string out = "R " + r.schema + "." + r.name + " " + r.replicaIdentity + " ";
    // A star marks a column that is part of the replica identity, so `*id,name,` means that only
    // `id` is.
    for (const auto& c : r.columns) out += (c.key ? "*" : "") + c.name + ",";
    return out;
  }
  std::string describe(const follow::Insert& i) { return "I " + name(i.relation) + " " + row(i.row); }
  std::string describe(const follow::Update& u) {
    // An update carries an old row only in some cases: 'K' with the key columns when the key
    // changed, 'O' with the whole row under REPLICA IDENTITY FULL. Without one, the line shows
    // just the new row.
    const std::string old = u.oldKind ? std::string(1, *u.oldKind) + "[" + row(u.old) + "] -> " : "";
    return "U " + name(u.relation) + " " + old + row(u.row);
  }
  std::string describe(const follow::Delete& d) {
    return "D " + name(d.relation) + " " + d.oldKind + "[" + row(d.old) + "]";
  }
  std::string describe(const follow::Truncate& t) {
    std::string out = "T";
    for (const uint32_t id : t.relations) out += " " + name(id);
    return out + (t.cascade ? " cascade" : "") + (t.restartIdentity ? " restart" : "");
  }
  std::map<uint32_t, std::string> names_;
};

// A scratch database, and a slot named after the test, dropped before (a failed run leaves its slot
// behind, holding WAL) and after.
class Replication : public ::testing::Test {
 protected:
  void SetUp() override {
    QB_REQUIRE_SERVERS();
    // Runs before the scratch database exists, which is why `dropSlot` opens a connection of its
    // own.
    dropSlot();
    db_ = std::make_unique<ScratchDatabases>();
  }
  void TearDown() override {
    // googletest calls `TearDown` even when `SetUp` was skipped or failed. Without a server
    // environment there is nothing to connect to, and `dropSlot` would dereference null. The
    // scratch database is still there at this point, as `db_` is released only with the fixture.
    if (serverEnv()) dropSlot();
  }

  std::string slotName() const {
    std::string name = std::string("qbt_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // PostgreSQL accepts only lower-case letters, digits and underscores in a slot name, so the
    // test's name is lower-cased.
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    // Server names hold at most 63 bytes. The first test's name has 61 characters and makes 65
    // with the prefix, so its last two are cut; the queries that compare `slot_name` need exactly
    // this shortened form.
    return name.substr(0, 63);
  }

  // A slot is dropped once no walsender holds it: a stream just closed may hold it a moment longer.
  void dropSlot() {
    PgConnection admin;
    admin.open(buildSourceString(serverEnv()->pg));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // The loop ends when the slot is gone from the view, which also covers a slot that never
    // existed.
    while (admin.execParams("SELECT 1 FROM pg_replication_slots WHERE slot_name = $1", {slotName()}).rows() > 0) {
      // Dropping an active slot is an error on the server, so the condition leaves such a slot for
      // the next round.
      admin.execParams("SELECT pg_drop_replication_slot(slot_name) FROM pg_replication_slots "
                       "WHERE slot_name = $1 AND NOT active",
                       {slotName()});
      // Gives up after ten seconds with a failure that does not abort, so the rest of the set-up
      // or tear-down still runs.
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the slot " << slotName() << " stays active";
        return;
      }
      std::this_thread::sleep_for(50ms);
    }
  }

  // `column` goes into the statement as it is, so it must be a column name or SQL expression
  // written by the test. Needs `db_`, and so works only after `SetUp` has created it.
  std::string slotColumn(const std::string& column) {
    return db_->pgScalar("SELECT " + column + " FROM pg_replication_slots WHERE slot_name = '" + slotName() + "'");
  }

  // The messages of the next `transactions` transactions, each read waiting at most `limit` (0: a
  // poll, again after a pause); keepalives are passed over unanswered.
  static std::vector<Message> readTransactions(ReplicationConnection& stream, int transactions,
                                               std::chrono::milliseconds limit = 1s) {
    std::vector<Message> messages;
    // One deadline covers the whole call, however many reads it takes. When it passes, the
    // messages read so far are returned, and the caller's comparison shows how far the stream
    // came.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (transactions > 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << transactions << " transactions did not arrive";
        break;
      }
      const ReplicationEvent event = stream.next(limit);
      // With a limit of 0 the read returns at once, and without this pause the loop would spin
      // until data came.
      if (event.kind == ReplicationEvent::Kind::Timeout && limit == 0ms) std::this_thread::sleep_for(10ms);
      if (event.kind != ReplicationEvent::Kind::Data) continue;
      messages.push_back(follow::decode(event.payload));
      // Only a commit counts, so the result ends with the last transaction's commit and leaves
      // later ones in the stream.
      if (std::holds_alternative<Commit>(messages.back())) --transactions;
    }
    return messages;
  }

  // The messages as lines. A relation or type sent again unchanged is left out: the server sends them
  // again after any invalidation of the table (a truncate, an analyze), at moments a test cannot tell.
  static std::vector<std::string> described(const std::vector<Message>& messages) {
    // One describer serves the whole list, because it has to remember relation names from earlier
    // messages.
    Describer d;
    std::vector<std::string> lines;
    std::set<std::string> schemas;
    for (const Message& m : messages) {
      std::string line = d(m);
      const bool schema = std::holds_alternative<follow::Relation>(m) || std::holds_alternative<follow::TypeInfo>(m);
      // Repeats are recognised by their text: a relation whose columns or identity changed gives a
      // new line and is kept. Row, begin and commit lines are kept even when equal.
      if (!schema || schemas.insert(line).second) lines.push_back(std::move(line));
    }
    return lines;
  }

  std::unique_ptr<ScratchDatabases> db_;
};

TEST_F(Replication, TheSlotsSnapshotSeesWhatCameBeforeItAndTheStreamWhatCameAfter) {
  db_->pgExec("CREATE TABLE t (id int PRIMARY KEY); INSERT INTO t VALUES (1), (2), (3);"
              "CREATE PUBLICATION p FOR TABLE t");
  // The table's first three rows are committed before the slot is made and the fourth after it, so
  // each row belongs either to the snapshot or to the stream, not to both.
  ReplicationConnection stream = ReplicationConnection::openBeside(db_->pg());
  const ReplicationSlot slot = stream.createSlot(slotName());
  EXPECT_EQ(slot.name, slotName());
  EXPECT_TRUE(isSnapshotName(slot.snapshot)) << slot.snapshot;
  EXPECT_EQ(lsnText(slot.consistentPoint), slotColumn("confirmed_flush_lsn"));
  db_->pgExec("INSERT INTO t VALUES (4)");

  // The snapshot holds while the creating session stays idle.
  PgConnection reader = db_->pg().sibling();
  // PostgreSQL lets a transaction adopt a snapshot only at REPEATABLE READ or stricter, and only
  // before its first query.
  reader.exec("BEGIN ISOLATION LEVEL REPEATABLE READ, READ ONLY; SET TRANSACTION SNAPSHOT '" + slot.snapshot + "'");
  EXPECT_EQ(reader.exec("SELECT string_agg(id::text, ',' ORDER BY id) FROM t").value(0, 0), "1,2,3");
  reader.exec("COMMIT");

  // Starting the stream is the creating session's next command, which withdraws the exported
  // snapshot; the reader therefore has to import it first. The limit of 0 below also exercises
  // reading by polling.
  stream.start(slot.name, slot.consistentPoint, "p");
  EXPECT_EQ(described(readTransactions(stream, 1, 0ms)),
            (std::vector<std::string>{"B", "R public.t d *id,", "I t 4", "C"}));
}

// Every kind of change, read from a database whose own settings would print values otherwise: the
// stream's values read as the copy's (ISO dates, UTC, hex bytes, shortest exact floats).
TEST_F(Replication, TheStreamBringsEveryKindOfChangeInTheCopysTextForms) {
  const std::string database = pgQuoteIdent(db_->name());
  // A comma, quotes and capitals in the publication's name: it goes into a quoted list.
  const std::string publication = "Pub, \"odd\" 'one'";
  // Settings made on a database reach only sessions opened afterwards, so they have to stand
  // before the stream is opened below. Otherwise the stream would run with the server's defaults
  // and the test would prove nothing about overriding them.
  db_->pgExec("ALTER DATABASE " + database + " SET TimeZone = 'Asia/Tokyo';"
              "ALTER DATABASE " + database + " SET DateStyle = 'SQL, DMY';"
              "ALTER DATABASE " + database + " SET bytea_output = 'escape';"
              "ALTER DATABASE " + database + " SET extra_float_digits = 0;"
              "CREATE TYPE mood AS ENUM ('sad', 'happy');"
              "CREATE TABLE item (id int PRIMARY KEY, name text, at timestamptz, data bytea, flag boolean,"
              "  ratio float8, m mood, big text);"
              // Out of line and uncompressed: an update that leaves it alone sends it as unchanged.
              "ALTER TABLE item ALTER COLUMN big SET STORAGE EXTERNAL;"
              "CREATE TABLE audit (id int, note text);"
              "ALTER TABLE audit REPLICA IDENTITY FULL;"
              "CREATE PUBLICATION " + pgQuoteIdent(publication) + " FOR TABLE item, audit");
  ReplicationConnection stream = ReplicationConnection::openBeside(db_->pg());
  const ReplicationSlot slot = stream.createSlot(slotName());
  stream.start(slot.name, slot.consistentPoint, publication);

  const std::string big(5000, 'x');
  // The time is given at +09, so 03:04:05.25 on 2 January is 18:04:05.25 on 1 January in UTC, the
  // form expected in `row1`.
  db_->pgExec("INSERT INTO item VALUES (1, 'one', '2024-01-02 03:04:05.25+09', '\\x00ff', true, 1/3.0, 'happy', "
              "repeat('x', 5000))");
  db_->pgExec("UPDATE item SET name = 'uno' WHERE id = 1");
  // A changed key makes the server send the old key along, shown as `K[1|...]` with the other
  // columns null.
  db_->pgExec("UPDATE item SET id = 2 WHERE id = 1");
  // Rolled back, so it must not appear in the stream and is not among the seven transactions read
  // below.
  db_->pgExec("BEGIN; INSERT INTO item (id, name) VALUES (99, 'never'); ROLLBACK");
  db_->pgExec("BEGIN; INSERT INTO item (id, name) VALUES (3, 'three'); INSERT INTO audit VALUES (1, 'a');"
              "UPDATE audit SET note = 'b'; COMMIT");
  db_->pgExec("DELETE FROM item WHERE id = 2");
  db_->pgExec("DELETE FROM audit");
  db_->pgExec("TRUNCATE item, audit RESTART IDENTITY CASCADE");

  const std::vector<Message> messages = readTransactions(stream, 7);
  const std::string row1 = "2024-01-01 18:04:05.25+00|\\x00ff|t|0.3333333333333333|happy";
  EXPECT_EQ(described(messages),
            (std::vector<std::string>{
                "B", "Y public.mood", "R public.item d *id,name,at,data,flag,ratio,m,big,",
                "I item 1|one|" + row1 + "|<5000 chars>", "C",
                "B", "U item 1|uno|" + row1 + "|~u", "C",
                "B", "U item K[1|~n|~n|~n|~n|~n|~n|~n] -> 2|uno|" + row1 + "|~u", "C",
                // Under REPLICA IDENTITY FULL every column is part of the key.
                "B", "I item 3|three|~n|~n|~n|~n|~n|~n", "R public.audit f *id,*note,", "I audit 1|a",
                "U audit O[1|a] -> 1|b", "C",
                "B", "D item K[2|~n|~n|~n|~n|~n|~n|~n]", "C",
                "B", "D audit O[1|b]", "C",
                "B", "T item audit cascade restart", "C",
            }));
  // The lines show the long value only by its length, so its content is compared here. Index 3 is
  // the insert, after begin, type and relation, and column 7 is `big`. The condition keeps a
  // failed comparison above from turning into an exception.
  if (messages.size() > 3 && std::holds_alternative<follow::Insert>(messages[3])) {
    EXPECT_EQ(std::get<follow::Insert>(messages[3]).row.at(7).text, big);
  }

  // Each transaction's begin names its commit; commits come in WAL order, each ending after it starts.
  Lsn lastEnd = slot.consistentPoint;
  std::optional<Begin> begin;
  for (const Message& m : messages) {
    if (const auto* b = std::get_if<Begin>(&m)) begin = *b;
    if (const auto* c = std::get_if<Commit>(&m)) {
      // Reading an empty optional below would be undefined, so a commit without an earlier begin
      // ends the test here.
      ASSERT_TRUE(begin);
      EXPECT_EQ(begin->finalLsn, c->commitLsn);
      EXPECT_EQ(begin->commitTime, c->commitTime);
      EXPECT_NE(begin->xid, 0u);
      // The first commit is compared with the slot's consistent point, each later one with the end
      // of the commit before it.
      EXPECT_GT(c->commitLsn, lastEnd);
      EXPECT_GT(c->endLsn, c->commitLsn);
      lastEnd = c->endLsn;
    }
  }
}

TEST_F(Replication, AnAnsweredKeepaliveMovesTheSlotAndARestartResumesAfterIt) {
  db_->pgExec("CREATE TABLE t (id int PRIMARY KEY); CREATE PUBLICATION p FOR TABLE t");
  // Declared outside the block because the second stream starts from this position after the first
  // has closed.
  std::optional<Commit> commit;
  {
    ReplicationConnection stream = ReplicationConnection::openBeside(db_->pg());
    const ReplicationSlot slot = stream.createSlot(slotName());
    // Position 0 lies before anything the slot still owes; the server then begins at the slot's
    // own confirmed position.
    stream.start(slot.name, 0, "p");
    db_->pgExec("INSERT INTO t VALUES (1)");
    // Once it has sent everything, the walsender asks where the client stands, and asks again only
    // after an answer: a keepalive before the transaction is answered with the slot's start.
    bool answered = false;
    for (const auto deadline = std::chrono::steady_clock::now() + 30s;
         !answered && std::chrono::steady_clock::now() < deadline;) {
      const ReplicationEvent event = stream.next(1s);
      if (event.kind == ReplicationEvent::Kind::Data) {
        const Message m = follow::decode(event.payload);
        if (const auto* c = std::get_if<Commit>(&m)) commit = *c;
      } else if (event.kind == ReplicationEvent::Kind::Keepalive && !commit) {
        stream.sendStatus(slot.consistentPoint, slot.consistentPoint);
      } else if (event.kind == ReplicationEvent::Kind::Keepalive) {
        EXPECT_GE(event.walEnd, commit->endLsn);
        // The transaction was received but not confirmed, so the slot must still stand before its
        // end. A text that cannot be parsed counts as 0.
        EXPECT_LT(parseLsn(slotColumn("confirmed_flush_lsn")).value_or(0), commit->endLsn);
        stream.sendStatus(commit->endLsn, commit->endLsn);
        answered = true;
      }
    }
    ASSERT_TRUE(answered) << (commit ? "no keepalive came after the transaction" : "the transaction did not come");
    // The server handles the status message in its own time, so the slot is polled for up to ten
    // seconds. The comparison after the loop decides, and prints both positions as text if they
    // differ.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (parseLsn(slotColumn("confirmed_flush_lsn")) != commit->endLsn && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(20ms);
    EXPECT_EQ(slotColumn("confirmed_flush_lsn"), lsnText(commit->endLsn));
    // Committed after the confirmed position, so the slot still owes this row and the next stream
    // must bring it, but not the first.
    db_->pgExec("INSERT INTO t VALUES (2)");
  }  // closed without confirming the second insert

  while (slotColumn("active") == "t") std::this_thread::sleep_for(20ms);
  ReplicationConnection again = ReplicationConnection::openBeside(db_->pg());
  again.start(slotName(), commit->endLsn, "p");
  EXPECT_EQ(described(readTransactions(again, 1)), (std::vector<std::string>{"B", "R public.t d *id,", "I t 2", "C"}));
}

TEST_F(Replication, AStreamTheServerEndsFailsWithTheServersWord) {
  db_->pgExec("CREATE TABLE t (id int PRIMARY KEY); CREATE PUBLICATION p FOR TABLE t");
  ReplicationConnection stream = ReplicationConnection::openBeside(db_->pg());
  stream.start(stream.createSlot(slotName()).name, 0, "p");
  db_->pgExec("SELECT pg_terminate_backend(active_pid) FROM pg_replication_slots WHERE slot_name = '" + slotName() +
              "'");
  try {
    // Messages sent before the termination may still arrive, so it reads on until the error
    // surfaces, for ten seconds at most.
    for (const auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;)
      stream.next(1s);
    ADD_FAILURE() << "the stream did not end";
  } catch (const DbError& e) {
    EXPECT_NE(std::string(e.what()).find("terminating connection due to administrator command"), std::string::npos)
        << e.what();
  }
  // The failure is lasting: a further read, even one that does not wait, throws again instead of
  // reporting a timeout.
  EXPECT_THROW(stream.next(0ms), DbError);
}

// A WaitPort that asks to stop at its first yield.
struct StopAtOnce final : WaitPort {
  void yield() override { yielded = true; }
  // False until the first yield, so a stop can be seen only if the waiting read really yields to
  // the port and then asks it.
  bool stopRequested() const override { return yielded; }
  bool yielded = false;
};

TEST_F(Replication, AStopReachesAStreamThatWaits) {
  db_->pgExec("CREATE TABLE t (id int PRIMARY KEY); CREATE PUBLICATION p FOR TABLE t");
  ReplicationConnection stream = ReplicationConnection::openBeside(db_->pg());
  stream.start(stream.createSlot(slotName()).name, 0, "p");

  // Reads for at most 10 s, passing over keepalives: returns only when nothing ended the reading.
  const auto readFor10s = [&stream](WaitPort& wait) {
    for (const auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;)
      stream.next(1s, wait);
  };
  StopAtOnce port;
  const auto waitedFrom = std::chrono::steady_clock::now();
  EXPECT_THROW(readFor10s(port), RunStopped);
  EXPECT_LT(std::chrono::steady_clock::now() - waitedFrom, 5s);

  // A walsender that hangs: cutting the process's open connections ends the wait at once.
  const pid_t walsender = std::stoi(slotColumn("active_pid"));
  PausedProcess hang(walsender);
  std::thread cut([] {
    // The delay gives the main thread time to enter the read, so that the cut meets a connection
    // already waiting.
    std::this_thread::sleep_for(300ms);
    interruptOpenConnections();
  });
  const auto cutFrom = std::chrono::steady_clock::now();
  EXPECT_THROW(readFor10s(noWait()), DbError);
  // Reached even if the expectation above fails, as `EXPECT_THROW` does not leave the function.
  // Destroying a thread that was not joined would terminate the program.
  cut.join();
  EXPECT_LT(std::chrono::steady_clock::now() - cutFrom, 5s);
}

}  // namespace
}  // namespace qb::test
