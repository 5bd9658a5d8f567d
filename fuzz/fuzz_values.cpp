// A value's text as the replication stream sends it, turned into the destination's literal as the
// copy would send it: converted or refused with DbError. The input's first byte picks how the column
// is sent and its kind; the rest is the text.
#include <mysql.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "db/error.h"
#include "follow/values.h"

namespace {

// The client library quotes for a session's character set: a handle without a connection has one.
MYSQL* handle() {
  static MYSQL* mysql = [] {
    MYSQL* m = mysql_init(nullptr);
    mysql_options(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    return m;
  }();
  return mysql;
}

constexpr int kSentAs = static_cast<int>(qb::SentAs::JsonArray) + 1;
constexpr int kKinds = 6;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const qb::CopyField field{"c", "c", static_cast<qb::SentAs>(data[0] % kSentAs),
                            static_cast<qb::ValueKind>(data[0] / kSentAs % kKinds)};
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string out;
  try {
    qb::follow::appendLiteral(handle(), field, text, out);
  } catch (const qb::DbError&) {
  }
  return 0;
}
