#include "db/pg_replication.h"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string_view>
#include <thread>
#include <vector>

#include "db/big_endian.h"
#include "db/identifier.h"
#include "pg_connect.h"
#include "pg_message.h"
#include "socket_wait.h"

namespace qb {

namespace {

using Clock = std::chrono::steady_clock;

// PostgreSQL counts time from 2000-01-01 UTC, in microseconds.
constexpr int64_t kPostgresEpochInUnixMicros = 946684800LL * 1000000;

int64_t postgresNow() {
  const auto sinceUnixEpoch = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return sinceUnixEpoch.count() - kPostgresEpochInUnixMicros;
}

std::optional<uint32_t> parseHex32(std::string_view text) {
  if (text.empty() || text.size() > 8) return std::nullopt;
  uint32_t value = 0;
  for (const char c : text) {
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else return std::nullopt;
    value = value << 4 | static_cast<uint32_t>(digit);
  }
  return value;
}

DbError notStreaming() {
  return DbError(err::kPostgres, "the replication stream is not started [SQLSTATE 08P01]", "08P01");
}

}  // namespace

ReplicationEvent readCopyData(std::string_view message) {
  if (message.empty()) BigEndianReader({}, "replication message").fail("is empty");
  const char type = message[0];
  const std::string what = "replication message " + shownByte(type);
  BigEndianReader in(message.substr(1), what);
  ReplicationEvent event;
  switch (type) {
    case 'w':
      event.kind = ReplicationEvent::Kind::Data;
      event.walStart = in.read<uint64_t>();
      event.walEnd = in.read<uint64_t>();
      event.serverTime = in.read<int64_t>();
      event.payload = in.take(in.left());
      return event;
    case 'k':
      event.kind = ReplicationEvent::Kind::Keepalive;
      event.walEnd = in.read<uint64_t>();
      event.serverTime = in.read<int64_t>();
      event.replyRequested = in.byte() != 0;
      in.expectEnd();
      return event;
    default:
      in.fail("is of no known type");
  }
}

std::string lsnText(Lsn lsn) {
  char text[18];
  std::snprintf(text, sizeof text, "%X/%X", static_cast<unsigned>(lsn >> 32), static_cast<unsigned>(lsn & 0xFFFFFFFF));
  return text;
}

std::optional<Lsn> parseLsn(std::string_view text) {
  const size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto high = parseHex32(text.substr(0, slash)), low = parseHex32(text.substr(slash + 1));
  if (!high || !low) return std::nullopt;
  return Lsn{*high} << 32 | *low;
}

ReplicationConnection ReplicationConnection::openBeside(const PgConnection& like, WaitPort& wait) {
  auto parameters = parametersOf(like.handle());
  std::erase_if(parameters, [](const auto& p) { return p.first == "replication"; });
  // A walsender bound to the database: it decodes that database's changes and also takes SQL.
  parameters.emplace_back("replication", "database");

  ReplicationConnection r;
  r.conn_.reset(connectPolled(parameters, wait).release());
  r.reach_ = OpenConnection(r.conn_.get());
  // pgoutput prints each value with the walsender's settings: the same as the copy's session.
  PgResult res(PQexec(r.conn_.get(), kSessionFormats));
  if (PQresultStatus(res.get()) != PGRES_COMMAND_OK) throw resultError(res.get(), r.conn_.get(), "session formats");
  return r;
}

ReplicationConnection::~ReplicationConnection() = default;

PGconn* ReplicationConnection::handle() const {
  if (!conn_) throw errorFor(err::kConnectionClosed);
  return conn_.get();
}

PgResult ReplicationConnection::exec(const std::string& command) {
  PGconn* conn = handle();
  PgResult res(PQexec(conn, command.c_str()));
  const auto status = res ? PQresultStatus(res.get()) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) throw resultError(res.get(), conn, {});
  return res;
}

ReplicationSlot ReplicationConnection::createSlot(const std::string& name, bool temporary) {
  // The PostgreSQL 10 form, still taken by later servers (which also have "(SNAPSHOT 'export')").
  const std::string command = "CREATE_REPLICATION_SLOT " + pgQuoteIdent(name) + (temporary ? " TEMPORARY" : "") +
                              " LOGICAL pgoutput EXPORT_SNAPSHOT";
  // A source busy writing can refuse the snapshot ("initial slot snapshot too large", SQLSTATE
  // 40001) while transactions run across its making; a serialization failure is retried, pausing
  // longer each time, for up to half a minute. Nothing of a refused slot stays.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::chrono::milliseconds pause(100);
  PgResult res = [&] {
    for (;;) {
      try {
        return exec(command);
      } catch (const DbError& e) {
        if (e.sqlstate() != "40001" || std::chrono::steady_clock::now() + pause > until) throw;
      }
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, std::chrono::milliseconds(2000));
    }
  }();
  const int point = res.columnIndex("consistent_point"), snapshot = res.columnIndex("snapshot_name");
  std::optional<Lsn> lsn;
  if (res.rows() == 1 && point >= 0 && snapshot >= 0 && !res.isNull(0, point) && !res.isNull(0, snapshot))
    lsn = parseLsn(res.value(0, point));
  if (!lsn)
    throw DbError(err::kPostgres,
                  "CREATE_REPLICATION_SLOT answered without a consistent point and snapshot [SQLSTATE 08P01]", "08P01");
  return {name, *lsn, std::string(res.value(0, snapshot))};
}

void ReplicationConnection::start(const std::string& slot, Lsn from, const std::string& publication) {
  PGconn* conn = handle();
  // publication_names is a string literal holding a list of identifiers: the name is quoted as an
  // identifier (a comma or quote in it stays in the name), then as a literal. The replication
  // command grammar knows no backslash escapes.
  const std::string command = "START_REPLICATION SLOT " + pgQuoteIdent(slot) + " LOGICAL " + lsnText(from) +
                              " (proto_version '1', publication_names " +
                              quoteIdentifier(pgQuoteIdent(publication), '\'') + ")";
  // The walsender of a stream just closed holds the slot for a moment after its connection ends:
  // a new stream waits that moment out rather than fail (a slot another follow holds stays refused).
  for (int attempt = 0;; ++attempt) {
    PgResult res(PQexec(conn, command.c_str()));
    if (PQresultStatus(res.get()) == PGRES_COPY_BOTH) break;
    const char* state = PQresultErrorField(res.get(), PG_DIAG_SQLSTATE);
    if (attempt == 50 || !state || std::string_view(state) != "55006") throw resultError(res.get(), conn, {});
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  streaming_ = true;
}

ReplicationEvent ReplicationConnection::next(std::chrono::milliseconds limit, WaitPort& wait) {
  PGconn* conn = handle();
  if (!streaming_) throw notStreaming();
  // A busy stream never waits on the socket: the stop is looked at on every call.
  if (wait.stopRequested()) throw RunStopped{};
  buffer_.reset();
  const auto deadline = Clock::now() + limit;
  // What already waits on the socket is read before any wait, so that a limit of 0 polls.
  bool readFirst = true;
  for (bool lost = false;;) {
    char* raw = nullptr;
    const int size = PQgetCopyData(conn, &raw, 1);
    if (size > 0) {
      buffer_.reset(raw);
      return readCopyData({raw, static_cast<size_t>(size)});
    }
    if (size == -1) {
      // The server ended the stream: with an error (a terminated walsender, a dropped slot) or after
      // its own CopyDone.
      streaming_ = false;
      PgResult res(PQgetResult(conn));
      DbError error =
          PQresultStatus(res.get()) == PGRES_FATAL_ERROR
              ? resultError(res.get(), conn, "the replication stream ended")
              : DbError(err::kPostgres, "the server ended the replication stream [SQLSTATE 08006]", "08006");
      drainResults(conn);
      throw error;
    }
    // What was read before the connection broke is taken first: it may hold the server's last word.
    if (size < -1 || lost) {
      streaming_ = false;
      throw resultError(nullptr, conn, "the replication stream broke");
    }
    if (!readFirst && waitOnSocket(PQsocket(conn), POLLIN, deadline, wait) == 0) return {};
    readFirst = false;
    lost = PQconsumeInput(conn) == 0;
  }
}

void ReplicationConnection::sendStatus(Lsn written, Lsn flushed, bool replyRequested) {
  PGconn* conn = handle();
  if (!streaming_) throw notStreaming();
  std::string message;
  message.reserve(34);
  message += 'r';
  appendBigEndian(message, written);
  appendBigEndian(message, flushed);
  appendBigEndian(message, flushed);  // applied: what is applied is what is kept
  appendBigEndian(message, postgresNow());
  appendBigEndian(message, static_cast<uint8_t>(replyRequested ? 1 : 0));
  if (PQputCopyData(conn, message.data(), static_cast<int>(message.size())) != 1 || PQflush(conn) != 0)
    throw resultError(nullptr, conn, "standby status update");
}

}  // namespace qb
