#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>

#include "copy/writers.h"

namespace qb {

namespace {

// The name the statement asks for. Only the callbacks below answer it; nothing is read from disk.
constexpr const char* kVirtualFile = "quillbridge-rows";
// Rows are encoded this much at a time; the client library then takes them 4 KiB per call.
constexpr size_t kStageBytes = 64 * 1024;
constexpr int kClientError = 2000;  // CR_UNKNOWN_ERROR

struct Feed {
  explicit Feed(const std::function<void(std::string&)>& f) : fill(f) {}
  const std::function<void(std::string&)>& fill;
  std::string stage;
  size_t stagePos = 0;
  bool opened = false;
  std::exception_ptr failure;
};

int feedInit(void** info, const char* fileName, void* userData) {
  auto* feed = static_cast<Feed*>(userData);
  *info = feed;
  // A server asking for any other file, or twice, gets nothing.
  if (feed->opened || std::strcmp(fileName, kVirtualFile) != 0) return 1;
  feed->opened = true;
  return 0;
}

// Never reports an error to the client library: it would end the statement without reading the
// server's answer. A failure ends the data where it happened instead and is kept for later.
int feedRead(void* info, char* buffer, unsigned int size) {
  Feed& feed = *static_cast<Feed*>(info);
  if (feed.stagePos == feed.stage.size()) {
    feed.stage.clear();
    feed.stagePos = 0;
    if (feed.failure) return 0;
    try {
      feed.fill(feed.stage);
    } catch (...) {
      feed.failure = std::current_exception();
    }
    if (feed.stage.empty()) return 0;
  }
  const size_t n = std::min<size_t>(size, feed.stage.size() - feed.stagePos);
  std::memcpy(buffer, feed.stage.data() + feed.stagePos, n);
  feed.stagePos += n;
  return static_cast<int>(n);
}

void feedEnd(void*) {}

int feedError(void*, char* message, unsigned int size) {
  std::snprintf(message, size, "the server asked for a file the row copy does not send");
  return kClientError;
}

// The callbacks point at a Feed on the stack: the refusing handler comes back when it goes.
struct HandlerScope {
  explicit HandlerScope(MYSQL* m, Feed& feed) : m_(m) {
    mysql_set_local_infile_handler(m_, feedInit, feedRead, feedEnd, feedError, &feed);
  }
  ~HandlerScope() { refuseLocalInfile(m_); }
  HandlerScope(const HandlerScope&) = delete;
  HandlerScope& operator=(const HandlerScope&) = delete;
  MYSQL* m_;
};

}  // namespace

std::string loadDataStatement(const std::string& table, const std::string& targetColumns) {
  // The default field and line format (tab, line feed, backslash escapes) needs no literal that an
  // SQL mode could read differently.
  return std::string("LOAD DATA LOCAL INFILE '") + kVirtualFile + "' INTO TABLE " + myQuoteIdent(table) +
         " CHARACTER SET utf8mb4 " + targetColumns;
}

bool loadDataLocal(MyConnection& conn, const std::string& statement, const std::function<void(std::string&)>& fill) {
  MYSQL* m = conn.handle();
  Feed feed(fill);
  int rc = 0;
  {
    const MyConnection::Timed timed(conn, statement);
    HandlerScope scope(m, feed);
    rc = mysql_real_query(m, statement.data(), statement.size());
  }
  if (feed.failure) std::rethrow_exception(feed.failure);
  return rc == 0;
}

LoadDataWriter::LoadDataWriter(MyConnection& conn, const CopyPlan& plan)
    : conn_(conn), statement_(loadDataStatement(plan.table, plan.targetColumns)) {}

uint64_t LoadDataWriter::storeBatch(RowPump& pump, size_t batchBytes) {
  const int64_t firstRow = pump.rowsRead() + 1;
  size_t sent = 0;
  uint64_t rows = 0;
  const std::function<void(std::string&)> fill = [&](std::string& stage) {
    if (sent >= batchBytes) return;
    while (stage.size() < kStageBytes && pump.appendRow(stage)) ++rows;
    sent += stage.size();
  };
  if (!loadDataLocal(conn_, statement_, fill)) throw statementFailure(conn_, firstRow, rows);
  checkStored(conn_, firstRow, rows);
  return rows;
}

}  // namespace qb
