// The connection addresses: --from and --to URIs, and the window's keyword=value strings.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cli/uri.h"
#include "cli/usage_error.h"
#include "db/connection_string.h"
#include "db/error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  try {
    (void)qb::cli::parseSourceUri(input);
  } catch (const qb::cli::UsageError&) {
  }
  try {
    (void)qb::cli::transportKeywords(qb::cli::parseTargetUri(input));
  } catch (const qb::cli::UsageError&) {
  }
  try {
    (void)qb::cli::percentDecode(input);
  } catch (const qb::cli::UsageError&) {
  }
  try {
    (void)qb::parseConnectionString(input);
  } catch (const qb::DbError&) {
  }
  // Any value written into a string reads back as itself.
  qb::ConnectionBoxes boxes{std::string(input), "5432", std::string(input), "u", std::string(input)};
  try {
    const auto keys = qb::parseConnectionString(qb::buildSourceString(boxes));
    if (qb::keywordValue(keys, "DATABASE") != boxes.database) __builtin_trap();
  } catch (const qb::DbError&) {
  }
  return 0;
}
