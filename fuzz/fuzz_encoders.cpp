// The copy's encoders: a row of COPY text into LOAD DATA's text, an INSERT's row and bound values.
// The input's first byte gives the column count (0 to 4), the next ones each column's kind; the
// rest is the row, read also as a row of a select with large columns (its address field last).
#include <mysql.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "copy/encoders.h"
#include "copy/large_rows.h"
#include "copy/plan.h"
#include "db/error.h"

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

template <class Encoder, class... Extra>
void encode(const qb::CopyPlan& plan, std::string_view row, Extra... extra) {
  Encoder encoder(plan, extra...);
  std::string out;
  try {
    encoder.encode(row, 1, out);
  } catch (const qb::DbError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t columns = data[0] % 5;
  if (size < 1 + columns) return 0;
  qb::CopyPlan plan;
  plan.table = "t";
  for (size_t i = 0; i < columns; ++i)
    plan.columns.push_back(
        {"c" + std::to_string(i), "c" + std::to_string(i), qb::SentAs::AsIs, static_cast<qb::ValueKind>(data[1 + i] % 6)});
  if (columns > 0) plan.key = {0};
  const std::string_view row(reinterpret_cast<const char*>(data) + 1 + columns, size - 1 - columns);
  encode<qb::LoadDataEncoder>(plan, row);
  encode<qb::InsertEncoder>(plan, row, handle());
  encode<qb::BindEncoder>(plan, row);
  std::string_view address;
  try {
    encode<qb::LoadDataEncoder>(plan, qb::splitAddress(row, address));
  } catch (const qb::DbError&) {
  }
  for (int kind = 0; kind < 6; ++kind) (void)qb::valueRejection(static_cast<qb::ValueKind>(kind), row);
  return 0;
}
