// The walsender's CopyData messages ('w' XLogData, 'k' keepalive) and LSN texts.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "db/error.h"
#include "db/pg_replication.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  try {
    const qb::ReplicationEvent event = qb::readCopyData(input);
    // The payload is a view into the message.
    if (event.payload.size() > input.size()) __builtin_trap();
  } catch (const qb::DbError&) {
  }
  // An LSN read back from its own text is the same LSN.
  if (const auto lsn = qb::parseLsn(input))
    if (qb::parseLsn(qb::lsnText(*lsn)) != lsn) __builtin_trap();
  return 0;
}
