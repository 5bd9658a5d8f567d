#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/error.h"

// The binary log's events as MySQL and MariaDB write them (format 4), read from bytes the server
// sent: every length is checked against what is left, so a damaged or hostile event is refused
// with MalformedEvent and never read past.
namespace qb::binlog {

class MalformedEvent : public DbError {
 public:
  explicit MalformedEvent(const std::string& why) : DbError(err::kTypeMismatch, "a binary-log event is malformed: " + why) {}
};

// The event types the reverse stream reads; the rest are passed over.
namespace ev {
inline constexpr uint8_t kQuery = 2, kRotate = 4, kFormatDescription = 15, kXid = 16, kTableMap = 19, kHeartbeat = 27;
inline constexpr uint8_t kWriteV1 = 23, kUpdateV1 = 24, kDeleteV1 = 25;
inline constexpr uint8_t kWriteV2 = 30, kUpdateV2 = 31, kDeleteV2 = 32;
inline constexpr uint8_t kMysqlGtid = 33, kMysqlAnonymousGtid = 34;
inline constexpr uint8_t kMariaGtid = 162;
inline constexpr uint8_t kMariaWriteCompressed = 166, kMariaDeleteCompressed = 171;
inline constexpr uint8_t kMariaQueryCompressed = 165;
}  // namespace ev

inline constexpr size_t kHeaderBytes = 19;

struct EventHeader {
  uint32_t timestamp = 0;
  uint8_t type = 0;
  uint32_t serverId = 0;
  uint32_t size = 0;
  uint32_t nextPosition = 0;  // the position after the event in its file; 0 for an artificial one
  uint16_t flags = 0;
};

// The header, and the body that follows it up to the event's size. Throws MalformedEvent.
EventHeader parseHeader(std::string_view event);
std::string_view eventBody(std::string_view event, const EventHeader& header);

// A table's columns as a table-map event gives them: the binary log's type and its metadata.
struct TableMap {
  uint64_t id = 0;
  std::string schema;
  std::string table;
  std::vector<uint8_t> types;
  std::vector<uint16_t> meta;
  std::vector<bool> nullable;
};
TableMap parseTableMap(std::string_view body);

enum class RowsKind { Insert, Update, Delete };

// A row image: one value a column, nullopt for NULL or a column the image leaves out. A value is
// its text as MySQL prints it (numbers, dates and times), or its bytes (strings, BLOBs, spatial
// values); an ENUM as its 1-based index, a SET as its bits as a decimal number, a BIT as
// its digits.
struct RowImage {
  std::vector<std::optional<std::string>> values;
  std::vector<bool> present;
};

struct RowsEvent {
  uint64_t tableId = 0;
  RowsKind kind = RowsKind::Insert;
  bool endOfStatement = false;
};

// Told each row in turn, so that an event of many rows is never held whole: the old image for
// updates and deletes, the new one for inserts and updates (nullptr where there is none).
using RowVisitor = std::function<void(const RowImage* before, const RowImage* after)>;

bool isRowsEvent(uint8_t type);
// The rows table id names, without their values: which table map they need.
uint64_t rowsTableId(std::string_view body);
// `unsignedColumns` says which integer columns are UNSIGNED (the table map does not); shorter
// than the columns means signed. Throws MalformedEvent, or DbError for a type it cannot read.
RowsEvent parseRows(uint8_t type, std::string_view body, const TableMap& map, const std::vector<bool>& unsignedColumns,
                    const RowVisitor& visit);

// A statement: BEGIN, COMMIT, or a schema change.
struct QueryEvent {
  std::string schema;
  std::string query;
};
QueryEvent parseQuery(std::string_view body);

// MariaDB's GTID event: the transaction's sequence number and replication domain.
struct MariaGtid {
  uint64_t sequence = 0;
  uint32_t domain = 0;
  bool standalone = false;  // a statement with no COMMIT of its own (DDL)
};
MariaGtid parseMariaGtid(std::string_view body);

// The next file and its first position.
struct Rotate {
  uint64_t position = 0;
  std::string file;
};
Rotate parseRotate(std::string_view body);

}  // namespace qb::binlog
