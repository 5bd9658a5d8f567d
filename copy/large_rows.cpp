/*
 * Stores the rows that were left out of the COPY stream, one row at a time, and takes the address
 * field off a streamed row. storeLargeRows builds one LargeRowReader and hands it to the writer
 * for the table's path: a LOAD DATA, a prepared INSERT or a text INSERT for each row. For each
 * address a writer first calls read, which sets the ordinary columns' text and the large values'
 * sizes. It then calls startValue and nextPiece for each value that is not NULL, and passes the
 * pieces on. Pieces are read by the address that read left in the reader, so one row is finished
 * before the next is read.
 */
#include "copy/large_rows.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <functional>
#include <optional>

#include "copy/encoders.h"
#include "copy/errors.h"
#include "copy/packet.h"
#include "copy/source.h"
#include "copy/writers.h"
#include "db/my_statement.h"

namespace qb {

namespace {

constexpr std::string_view kNull = "\\N";
// A value comes in the pieces its form asks for, each within these bounds: few queries, and one
// piece held at a time.
constexpr uint64_t kMinPiece = 1024 * 1024;
constexpr uint64_t kMaxPiece = 64 * 1024 * 1024;
// LOAD DATA's bytes are encoded this much at a time.
constexpr size_t kStageBytes = 64 * 1024;
// Marks a plan column that has no place among the ordinary columns, because it is read in pieces.
constexpr size_t kNoColumn = static_cast<size_t>(-1);

// Twenty digits are as many as the largest uint64_t has. A number of twenty digits can still
// overflow, which read leaves to from_chars to detect.
bool allDigits(std::string_view s) {
  return !s.empty() && s.size() <= 20 && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// "<tableoid>(<page>,<item>)"
bool isAddress(std::string_view a) {
  // For "16384(0,1)" open is 5 and tid is "0,1". A second comma fails, since the part after the
  // first must be digits alone. read puts both parts of the address into its query's text, so no
  // other form may pass here.
  const size_t open = a.find('(');
  if (open == std::string_view::npos || a.size() < open + 2 || a.back() != ')') return false;
  const std::string_view tid = a.substr(open + 1, a.size() - open - 2);
  const size_t comma = tid.find(',');
  return allDigits(a.substr(0, open)) && comma != std::string_view::npos && allDigits(tid.substr(0, comma)) &&
         allDigits(tid.substr(comma + 1));
}

// The end of the last whole UTF-8 character of the bytes.
size_t wholeCharacters(std::string_view bytes) {
  // Looks back for the last lead byte, over at most four bytes. For the bytes 61 E2 82 it finds E2
  // at back = 2; that character needs 3 bytes, so the result is 1 and the two bytes of the cut
  // character stay out. With no lead byte in reach, all bytes count as whole.
  for (size_t back = 1; back <= std::min<size_t>(4, bytes.size()); ++back) {
    const auto c = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte
    const size_t length = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return length > back ? bytes.size() - back : bytes.size();
  }
  return bytes.size();
}

// Reads a set-aside row again: the plan's other columns as one row of COPY text, in the plan's
// order, and the large ones' sizes; then each large value in pieces.
class LargeRowReader {
 public:
  // Splits the plan into ordinary columns, which become rest_, and large ones. With columns id,
  // doc, name and doc large, position is 0, kNoColumn, 1, and the destination columns are listed
  // as id, name, doc. The select and the target list are built in the same order, which the
  // writers rely on when they append the large values last.
  LargeRowReader(PgConnection& conn, const CopyPlan& plan) : conn_(conn), plan_(plan) {
    std::vector<size_t> position(plan.columns.size(), kNoColumn);
    std::vector<bool> large(plan.columns.size());
    for (size_t c : plan.large) large[c] = true;
    std::string select, targets;
    const auto add = [](std::string& list, const std::string& item) { list += (list.empty() ? "" : ", ") + item; };
    for (size_t i = 0; i < plan.columns.size(); ++i) {
      if (large[i]) continue;
      const CopyField& field = plan.columns[i];
      position[i] = rest_.columns.size();
      rest_.columns.push_back(field);
      add(select, sentExpression(field.sourceName, field.sent));
      add(targets, myQuoteIdent(field.targetName));
    }
    // The sizes end the select, so that read can take them off from the right. In the piece query
    // $1 and $2 are the start and the length, as nextPiece passes them.
    for (size_t c : plan.large) {
      const CopyField& field = plan.columns[c];
      const std::string column = pgQuoteIdent(field.sourceName);
      add(select, field.large->size(column));
      add(targets, myQuoteIdent(field.targetName));
      pieces_.push_back("SELECT " + field.large->piece(column) + plan.from + " WHERE tableoid = $3 AND ctid = $4");
    }
    // The key is renumbered to positions in rest_, since rowName reads it from restRow. If one key
    // column is large the whole key is dropped: part of a key could name several rows, so the
    // row's number is used.
    for (size_t k : plan.key) {
      if (k >= position.size() || position[k] == kNoColumn) {
        rest_.key.clear();
        break;
      }
      rest_.key.push_back(position[k]);
    }
    rest_.table = plan.table;
    rest_.targetColumns = "(" + targets + ")";
    select_ = "SELECT " + select + plan.from;
  }

  // The other columns, then the large ones in targetColumns.
  const CopyPlan& rest() const { return rest_; }
  const std::string& restRow() const { return restRow_; }
  size_t largeCount() const { return plan_.large.size(); }
  // The large values' sizes in the row read last; nullopt for NULL.
  const std::vector<std::optional<uint64_t>>& sizes() const { return sizes_; }
  // n counts through plan.large, not through the plan's columns: with large = {1, 4}, n = 1 means
  // column 4.
  const LargeValueForm& form(size_t n) const { return *plan_.columns[plan_.large[n]].large; }
  bool text(size_t n) const { return form(n).text; }
  // The bytes a piece of value n of `size` bytes takes, at most `limit`.
  uint64_t pieceBytes(size_t n, uint64_t size, uint64_t limit = kMaxPiece) const {
    // If a form asks for 4 pieces, a value of 40 MiB is read 10 MiB at a time. The limit is
    // applied last, so it can bring a piece below kMinPiece.
    return std::min(std::clamp(size / form(n).pieces, kMinPiece, kMaxPiece), limit);
  }

  // Cuts "16384(0,1)" into "16384" and "(0,1)" and keeps both for the piece queries. Replaces the
  // sizes and the row text of the row before.
  void read(const std::string& address) {
    const size_t open = address.find('(');
    oid_ = address.substr(0, open);
    tid_ = address.substr(open);
    std::string text;
    {
      // In the transaction the COPY ran in: at its snapshot.
      CopySource source(conn_, select_ + " WHERE tableoid = " + oid_ + " AND ctid = '" + tid_ + "'", nullptr,
                        std::string());
      std::string_view row;
      if (!source.next(row)) throw vanished();
      // Copied, because the view ends with the next call. That call must find the end, which also
      // checks the COPY's status, and the stream is closed with this block, before the piece
      // queries use the same connection.
      text = row;
      if (source.next(row)) throw DbError(err::kPostgres, "more than one row at the address " + address);
    }
    sizes_.assign(plan_.large.size(), std::nullopt);
    std::string_view rest = text;
    // Takes the sizes off from the right, last large column first. A tab inside a value is escaped
    // in COPY text, so a raw one separates fields. With two large columns, "7", "abc", "2097152",
    // "\N" gives sizes 2097152 and nullopt and leaves the first two fields. If there are no
    // ordinary columns, nothing is left.
    for (size_t n = plan_.large.size(); n-- > 0;) {
      const size_t tab = rest.rfind('\t');
      const std::string_view field = tab == std::string_view::npos ? rest : rest.substr(tab + 1);
      rest = rest.substr(0, tab == std::string_view::npos ? 0 : tab);
      if (field == kNull) continue;
      uint64_t size = 0;
      if (!allDigits(field) || std::from_chars(field.data(), field.data() + field.size(), size).ec != std::errc())
        throw DbError(err::kPostgres, "PostgreSQL sent a value's size in an unexpected form");
      sizes_[n] = size;
    }
    restRow_ = rest;
  }

  // Starts large value n of the row read last, in pieces of `bytes`.
  void startValue(size_t n, uint64_t bytes) {
    // Positions count from 1. Not to be called for a value whose size is nullopt: its piece would
    // be NULL, which nextPiece reports as a row not found.
    value_ = n;
    bytes_ = std::max<uint64_t>(bytes, 1);
    position_ = 1;
    ended_ = false;
    piece_ = PgResult();
  }

  // The next piece, valid until the next call; false, and piece empty, after the last.
  bool nextPiece(std::string_view& piece) {
    piece = {};
    piece_ = PgResult();  // one piece held at a time
    if (ended_) return false;
    const std::string from = std::to_string(position_), count = std::to_string(bytes_);
    const char* values[] = {from.c_str(), count.c_str(), oid_.c_str(), tid_.c_str()};
    // The last argument asks for the result in binary, so the value's bytes come without text
    // escapes.
    PgResult res(PQexecParams(conn_.handle(), pieces_[value_].c_str(), 4, nullptr, values, nullptr, nullptr, 1));
    if (PQresultStatus(res.get()) != PGRES_TUPLES_OK) throw conn_.errorOf(res.get());
    if (res.rows() != 1 || res.isNull(0, 0)) throw vanished();
    piece = res.value(0, 0);
    position_ += piece.size();
    // A piece shorter than asked for is the last. In pieces of 1 MiB, a value of 2.5 MiB ends with
    // its third piece, and the next call returns false without a query. A value of exactly 2 MiB
    // takes a third query, which comes back empty.
    ended_ = piece.size() < bytes_;
    piece_ = std::move(res);
    return !piece.empty();
  }

 private:
  DbError vanished() const {
    return DbError(err::kPostgres, "the row at " + oid_ + tid_ + " was not found again at the copy's snapshot");
  }

  PgConnection& conn_;
  const CopyPlan& plan_;
  CopyPlan rest_;
  std::string select_;
  std::vector<std::string> pieces_;
  // The address of the row read last, in the two parts the piece queries compare with tableoid and
  // ctid.
  std::string oid_, tid_;
  std::string restRow_;
  std::vector<std::optional<uint64_t>> sizes_;
  size_t value_ = 0;
  uint64_t bytes_ = 1, position_ = 1;
  // True until startValue, so that nextPiece without a started value returns false.
  bool ended_ = true;
  PgResult piece_;
};

// One LOAD DATA statement a row: its other fields as the encoder writes them, then each large value
// escaped piece by piece.
uint64_t loadLargeRows(LargeRowReader& reader, MyConnection& target, const std::vector<std::string>& addresses,
                       ProgressTicker& ticker) {
  const CopyPlan& rest = reader.rest();
  LoadDataEncoder encoder(rest);
  const std::string statement = loadDataStatement(rest.table, rest.targetColumns);
  for (const std::string& address : addresses) {
    ticker.beforeRow();
    const int64_t rowNumber = ticker.count();
    reader.read(address);
    std::string head;
    if (!rest.columns.empty()) {
      encoder.encode(reader.restRow(), rowNumber, head);
      // The large fields follow on the same line, so fill writes the line end after them.
      head.pop_back();  // the line end
    }
    const size_t count = reader.largeCount();
    size_t next = 0;
    bool headSent = false, inValue = false, ended = false;
    std::string_view piece;
    size_t offset = 0;
    // Called again and again for the next part of one line, so its state is kept outside it. It
    // goes from the head to each large field and then to the line end; the call after that appends
    // nothing, which ends the data.
    const std::function<void(std::string&)> fill = [&](std::string& stage) {
      while (stage.size() < kStageBytes) {
        if (inValue) {
          // Also true right after startValue, when piece is empty and offset 0, so the first piece
          // is fetched here. An empty value ends at once and leaves an empty field, which differs
          // from the \N of a NULL.
          if (offset == piece.size()) {
            offset = 0;
            if (!reader.nextPiece(piece)) {
              piece = {};
              inValue = false;
              ++next;
            }
            continue;
          }
          const size_t take = std::min(piece.size() - offset, kStageBytes);
          appendLoadDataBytes(piece.substr(offset, take), stage);
          offset += take;
        } else if (!headSent) {
          stage += head;
          headSent = true;
        } else if (next == count) {
          if (!ended) stage += '\n';
          ended = true;
          return;
        } else {
          // The first large field has no tab before it when there are no ordinary columns.
          if (next > 0 || !rest.columns.empty()) stage += '\t';
          if (!reader.sizes()[next]) {
            stage += kNull;
            ++next;
            continue;
          }
          reader.startValue(next, reader.pieceBytes(next, *reader.sizes()[next]));
          inValue = true;
          piece = {};
          offset = 0;
        }
      }
    };
    const std::string name = rowName(rest, reader.restRow(), rowNumber);
    // False is the server's own failure. An exception from fill, such as a failed piece query,
    // comes out of loadDataLocal itself.
    if (!loadDataLocal(target, statement, fill)) throw rowStatementFailure(target.lastError(), name);
    MYSQL* m = target.handle();
    checkStoredRow(target, name, mysql_warning_count(m), mysql_affected_rows(m));
  }
  return addresses.size();
}

// Copied byte by byte, since a length follows values of any size and may not be aligned for a
// uint32_t.
uint32_t lengthAt(const char* p) {
  uint32_t length = 0;
  std::memcpy(&length, p, sizeof length);
  return length;
}

// One prepared INSERT a row: its other values bound, each large value sent as long data piece by piece.
uint64_t bindLargeRows(LargeRowReader& reader, MyConnection& target, const std::vector<std::string>& addresses,
                       ProgressTicker& ticker) {
  const CopyPlan& rest = reader.rest();
  const size_t count = reader.largeCount();
  const size_t n = rest.columns.size() + count;
  std::string marks;
  for (size_t i = 0; i < n; ++i) marks += i ? ",?" : "?";
  MyStatement statement(target, "INSERT INTO " + myQuoteIdent(rest.table) + " " + rest.targetColumns + " VALUES (" +
                                    marks + ")");
  MYSQL_STMT* s = statement.get();
  BindEncoder encoder(rest);
  const uint64_t maxPacket = target.settings().maxAllowedPacket;
  std::vector<MYSQL_BIND> binds(n);
  std::vector<unsigned long> lengths(n);
  std::vector<my_bool> nulls(n);
  std::string values;
  for (const std::string& address : addresses) {
    ticker.beforeRow();
    const int64_t rowNumber = ticker.count();
    reader.read(address);
    values.clear();
    if (!rest.columns.empty()) encoder.encode(reader.restRow(), rowNumber, values);
    const std::string name = rowName(rest, reader.restRow(), rowNumber);
    // values already includes the 4-byte lengths. With 3 columns, 30 bytes of values and one large
    // value of 2097152 bytes this makes 30 + 24 + 2097152 = 2097206. The check comes before the
    // first piece is sent.
    uint64_t bytes = values.size() + n * kBoundValueOverhead;
    for (const auto& size : reader.sizes()) bytes += size.value_or(0);
    if (bytes > packetRoom(maxPacket)) throw rowOverPacketLimit(name, bytes + kPacketMargin, maxPacket);
    // Bound again for each row, as encoding may have moved the buffer of values. lengths and nulls
    // keep their size, so pointers into them stay valid.
    binds.assign(n, MYSQL_BIND{});
    char* p = values.data();
    for (size_t i = 0; i < n; ++i) {
      MYSQL_BIND& b = binds[i];
      b.length = &lengths[i];
      b.is_null = &nulls[i];
      if (i < rest.columns.size()) {
        // p walks the encoded row: a length, then that many bytes. A NULL has the marker
        // kNullValue as its length and no bytes after it.
        const uint32_t length = lengthAt(p);
        p += sizeof length;
        b.buffer_type = carriesBytes(rest.columns[i].kind) ? MYSQL_TYPE_BLOB : MYSQL_TYPE_STRING;
        nulls[i] = length == BindEncoder::kNullValue;
        lengths[i] = nulls[i] ? 0 : length;
        b.buffer = p;
        if (!nulls[i]) p += length;
      } else {
        b.buffer_type = reader.text(i - rest.columns.size()) ? MYSQL_TYPE_STRING : MYSQL_TYPE_BLOB;
        nulls[i] = !reader.sizes()[i - rest.columns.size()];
        // The bytes follow as long data, so the bind gives only the type and whether the value is
        // NULL. A value of size zero sends no piece and is stored with this length of 0.
        lengths[i] = 0;
        b.buffer = values.data();
      }
      b.buffer_length = lengths[i];
    }
    // Long data can be sent only after the parameters are bound and before the statement is
    // executed.
    if (mysql_stmt_bind_param(s, binds.data())) throw statement.lastError();
    for (size_t v = 0; v < count; ++v) {
      if (!reader.sizes()[v]) continue;
      reader.startValue(v, reader.pieceBytes(v, *reader.sizes()[v]));
      std::string_view piece;
      while (reader.nextPiece(piece))
        if (mysql_stmt_send_long_data(s, static_cast<unsigned>(rest.columns.size() + v), piece.data(), piece.size()))
          throw rowStatementFailure(statement.lastError(), name);
    }
    const MyConnection::Timed timed(target, "EXECUTE the prepared INSERT of a row with large values");
    if (mysql_stmt_execute(s) != 0) throw rowStatementFailure(statement.lastError(), name);
    checkStoredRow(target, name, mysql_warning_count(target.handle()), mysql_stmt_affected_rows(s));
  }
  return addresses.size();
}

// said stands in for the statement in the timing, so that a piece's hex digits are not passed
// there. The error thrown does not name the row; callers that have one add it.
void runText(MyConnection& target, const std::string& sql, std::string_view said) {
  const MyConnection::Timed timed(target, said);
  MYSQL* m = target.handle();
  if (mysql_real_query(m, sql.data(), sql.size()) != 0) throw target.lastError();
}

// The last resort: each large value gathered piece by piece in a user variable on the server, then
// one INSERT of the row naming the variables.
uint64_t insertLargeRows(LargeRowReader& reader, MyConnection& target, const std::vector<std::string>& addresses,
                         ProgressTicker& ticker) {
  const CopyPlan& rest = reader.rest();
  const size_t count = reader.largeCount();
  InsertEncoder encoder(rest, target.handle());
  const uint64_t maxPacket = target.settings().maxAllowedPacket;
  const size_t room = packetRoom(maxPacket);
  // A piece travels as hex digits in a statement of its own.
  const uint64_t pieceLimit = std::max<uint64_t>(room / 2, 256) - 128;
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string row, sql;
  for (const std::string& address : addresses) {
    ticker.beforeRow();
    const int64_t rowNumber = ticker.count();
    reader.read(address);
    const std::string name = rowName(rest, reader.restRow(), rowNumber);
    row.clear();
    if (!rest.columns.empty()) {
      encoder.encode(reader.restRow(), rowNumber, row);
      // Leaves the row open for the large values: "(7,'abc')," becomes "(7,'abc'".
      row.resize(row.size() - 2);  // "),"
    } else {
      row = "(";
    }
    std::string clear;
    for (size_t v = 0; v < count; ++v) {
      if (v > 0 || !rest.columns.empty()) row += ',';
      const std::optional<uint64_t> size = reader.sizes()[v];
      if (!size) {
        row += "NULL";
        continue;
      }
      // Checked for each value alone, since the INSERT carries only the variables' names. The
      // server's string functions return NULL for a result over max_allowed_packet, so CONCAT
      // could not build such a value.
      if (*size > room) throw rowOverPacketLimit(name, *size + kPacketMargin, maxPacket);
      const std::string variable = "@qb_large_" + std::to_string(v);
      const std::string introducer = reader.text(v) ? "_utf8mb4 X'" : "X'";
      // A piece is held here as its hex digits, and again by the client library as it sends them: half
      // the pieces' size of the other paths.
      reader.startValue(v, reader.pieceBytes(v, *size / 2, pieceLimit));
      // A literal of text holds whole characters: the bytes of a character a piece cuts wait for the next.
      std::string carried;
      std::string_view piece;
      bool first = true, more = true;
      // Runs once more after the last piece, to send bytes still carried. An empty value gets its
      // one SET in that round, as first is still true; otherwise the round ends the loop when
      // nothing is carried.
      while (more) {
        more = reader.nextPiece(piece);
        std::string_view bytes = piece;
        std::string joined;
        if (!carried.empty()) {
          joined = carried + std::string(piece);
          bytes = joined;
        }
        if (!more && bytes.empty() && !first) break;
        // If the pieces are 61 E2 82 and AC, the first SET sends 61 and carries E2 82; the second
        // joins them to AC and sends e282ac. In the last round everything goes, since no further
        // piece can complete a character.
        const size_t whole = more && reader.text(v) ? wholeCharacters(bytes) : bytes.size();
        if (whole == 0 && more) {
          carried = std::string(bytes);
          continue;
        }
        // The first piece assigns, which replaces a value left from an earlier row; later ones
        // append with CONCAT.
        sql = "SET " + variable + " = " + (first ? "" : "CONCAT(" + variable + ", ") + introducer;
        for (char c : bytes.substr(0, whole)) {
          // Without the cast a byte from 0x80 up could be negative as a char and index outside the
          // digits.
          sql.push_back(kDigits[static_cast<unsigned char>(c) >> 4]);
          sql.push_back(kDigits[static_cast<unsigned char>(c) & 15]);
        }
        sql += first ? "'" : "')";
        carried = std::string(bytes.substr(whole));
        try {
          runText(target, sql, "SET " + variable + " to its next piece");
        } catch (const DbError& e) {
          throw rowStatementFailure(e, name);
        }
        first = false;
      }
      row += variable;
      clear += (clear.empty() ? "SET " : ", ") + variable + " = NULL";
    }
    row += ')';
    try {
      runText(target, "INSERT INTO " + myQuoteIdent(rest.table) + " " + rest.targetColumns + " VALUES " + row,
              "INSERT a row with large values");
    } catch (const DbError& e) {
      throw rowStatementFailure(e, name);
    }
    MYSQL* m = target.handle();
    // The counts belong to the statement run last, so they are read before the variables are
    // cleared.
    checkStoredRow(target, name, mysql_warning_count(m), mysql_affected_rows(m));
    if (!clear.empty()) runText(target, clear, clear);  // the server lets the values go
  }
  return addresses.size();
}

}  // namespace

std::string_view splitAddress(std::string_view row, std::string_view& address) {
  // A last field of \N means nothing was left out. With no tab the row is that one field, and an
  // empty row is returned. Both results point into row's memory, so an address to be kept must be
  // copied before the stream moves on.
  const size_t tab = row.rfind('\t');
  const std::string_view last = tab == std::string_view::npos ? row : row.substr(tab + 1);
  const std::string_view rest = row.substr(0, tab == std::string_view::npos ? 0 : tab);
  if (last == kNull) {
    address = {};
    return rest;
  }
  if (!isAddress(last)) throw DbError(err::kPostgres, "PostgreSQL sent a row's address in an unexpected form");
  address = last;
  return rest;
}

uint64_t storeLargeRows(PgConnection& source, MyConnection& target, const CopyPlan& plan, CopyPath path,
                        const std::vector<std::string>& addresses, ProgressTicker& ticker) {
  if (addresses.empty()) return 0;
  LargeRowReader reader(source, plan);
  switch (path) {
    case CopyPath::LoadData: return loadLargeRows(reader, target, addresses, ticker);
    case CopyPath::BulkInsert:
    // Both prepared paths store such a row in an execution of its own, so they share the one-row
    // statement.
    case CopyPath::PreparedInsert: return bindLargeRows(reader, target, addresses, ticker);
    case CopyPath::TextInsert: break;
  }
  return insertLargeRows(reader, target, addresses, ticker);
}

}  // namespace qb
