/*
 * Decodes one pgoutput message, given as a byte string, into the struct for its type. decode takes
 * the first byte as the type and hands the rest to readBody, which fills the fields. One
 * BigEndianReader is passed by reference through the helpers and keeps the position, so the order
 * of the reads is the wire layout and must not change. Malformed input ends in the reader's fail,
 * and bytes left over after the body are checked last.
 */
#include "follow/pgoutput.h"

#include "db/big_endian.h"
#include "db/error.h"

namespace qb::follow {

namespace {

// TupleData: a column count, then per column its kind and, for text, its length and bytes.
Tuple readTuple(BigEndianReader& in) {
  // The count is signed on the wire. Unchecked, -1 would become an enormous size_t in the cast
  // below; once checked, the row allocates at most 32767 values.
  const int16_t count = in.read<int16_t>();
  if (count < 0) in.fail("has a row of " + std::to_string(count) + " columns");
  Tuple row(static_cast<size_t>(count));
  for (TupleValue& value : row) {
    switch (const char kind = in.byte()) {
      case 'n':
      // Neither kind has a length or bytes after it, so the next byte read is already the next
      // column's kind. The cast relies on the enumerators having these letters as their values.
      case 'u':
        value.kind = static_cast<TupleValue::Kind>(kind);
        break;
      case 't': {
        const int32_t length = in.read<int32_t>();
        if (length < 0) in.fail("has a value of length " + std::to_string(length));
        value.kind = TupleValue::Kind::Text;
        value.text = in.take(static_cast<size_t>(length));
        break;
      }
      default:
        in.fail("has a column of unknown kind " + shownByte(kind));
    }
  }
  return row;
}

// The byte that announces a tuple: one of `allowed`.
char tupleMarker(BigEndianReader& in, std::string_view allowed) {
  const char marker = in.byte();
  if (allowed.find(marker) == std::string_view::npos)
    in.fail("has " + shownByte(marker) + " where one of '" + std::string(allowed) + "' belongs");
  return marker;
}

Relation readRelation(BigEndianReader& in) {
  Relation r;
  r.id = in.read<uint32_t>();
  r.schema = in.cstring();
  r.name = in.cstring();
  r.replicaIdentity = in.byte();
  if (std::string_view("dnfi").find(r.replicaIdentity) == std::string_view::npos)
    in.fail("has an unknown replica identity " + shownByte(r.replicaIdentity));
  const int16_t count = in.read<int16_t>();
  if (count < 0) in.fail("has " + std::to_string(count) + " columns");
  r.columns.resize(static_cast<size_t>(count));
  for (RelationColumn& c : r.columns) {
    // Only the lowest flag bit marks a key column; the others are ignored.
    c.key = (in.read<uint8_t>() & 1) != 0;
    c.name = in.cstring();
    c.typeOid = in.read<uint32_t>();
    c.typmod = in.read<int32_t>();
  }
  return r;
}

Message readBody(char type, BigEndianReader& in) {
  switch (type) {
    case 'B': {
      Begin b;
      b.finalLsn = in.read<uint64_t>();
      b.commitTime = in.read<int64_t>();
      b.xid = in.read<uint32_t>();
      return b;
    }
    case 'C': {
      // Read only to move past it: without this, both LSNs and the time would be taken one byte
      // early.
      in.read<uint8_t>();  // flags, none defined
      Commit c;
      c.commitLsn = in.read<uint64_t>();
      c.endLsn = in.read<uint64_t>();
      c.commitTime = in.read<int64_t>();
      return c;
    }
    case 'O': {
      Origin o;
      o.lsn = in.read<uint64_t>();
      o.name = in.cstring();
      return o;
    }
    case 'R':
      return readRelation(in);
    case 'Y': {
      TypeInfo t;
      t.oid = in.read<uint32_t>();
      t.schema = in.cstring();
      t.name = in.cstring();
      return t;
    }
    case 'I': {
      Insert i;
      i.relation = in.read<uint32_t>();
      tupleMarker(in, "N");
      i.row = readTuple(in);
      return i;
    }
    case 'U': {
      Update u;
      u.relation = in.read<uint32_t>();
      const char marker = tupleMarker(in, "KON");
      // The old tuple is optional. With 'K' (key columns) or 'O' (whole row) it comes first, and a
      // second marker must announce the new row. With 'N' the marker is already consumed, oldKind
      // and old keep their defaults, and the new row follows directly.
      if (marker != 'N') {
        u.oldKind = marker;
        u.old = readTuple(in);
        tupleMarker(in, "N");
      }
      u.row = readTuple(in);
      return u;
    }
    case 'D': {
      Delete d;
      d.relation = in.read<uint32_t>();
      // A delete has no new row, so 'N' is refused here.
      d.oldKind = tupleMarker(in, "KO");
      d.old = readTuple(in);
      return d;
    }
    case 'T': {
      Truncate t;
      const int32_t count = in.read<int32_t>();
      if (count < 0) in.fail("names " + std::to_string(count) + " tables");
      const auto options = in.read<uint8_t>();
      // The options are independent bits: 3 sets both cascade and restartIdentity.
      t.cascade = (options & 1) != 0;
      t.restartIdentity = (options & 2) != 0;
      // Each id takes four bytes: a count the message cannot hold fails before any allocation.
      if (static_cast<size_t>(count) > in.left() / 4) in.fail("ends early");
      t.relations.reserve(static_cast<size_t>(count));
      for (int32_t n = 0; n < count; ++n) t.relations.push_back(in.read<uint32_t>());
      return t;
    }
    default:
      in.fail("is of no type protocol version 1 knows");
  }
}

}  // namespace

Message decode(std::string_view payload) {
  // Checked before payload[0], which is undefined on an empty view.
  if (payload.empty()) BigEndianReader({}, "pgoutput message").fail("is empty");
  const char type = payload[0];
  const std::string what = "pgoutput message " + shownByte(type);
  BigEndianReader in(payload.substr(1), what);
  Message message = readBody(type, in);
  in.expectEnd();
  return message;
}

}  // namespace qb::follow
