// pgoutput messages as the walsender's XLogData carries them: decoded or refused with DbError.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "db/error.h"
#include "follow/pgoutput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    (void)qb::follow::decode(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const qb::DbError&) {
  }
  return 0;
}
