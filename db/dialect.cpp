/*
 * Settles which dialect the destination speaks, from an environment override or else the server's
 * version text, and maps it to the table row holding that dialect's collations and syntax.
 */
#include "db/dialect.h"

#include "db/ascii.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

namespace qb {

namespace {

// Rows fill DialectRules by position, so the values must keep the order of its fields. The first
// row is also what rulesFor returns for a value no row matches.
constexpr DialectRules kRules[] = {
    {Dialect::MariaDb, "utf8mb4_nopad_bin", "utf8mb4_unicode_nopad_ci", "utf8mb4_uca1400_nopad_as_ci",
     "utf8mb4_uca1400_nopad_ai_ci", false, "REF_SYSTEM_ID="},
    {Dialect::MySql8, "utf8mb4_0900_bin", "utf8mb4_0900_ai_ci", "utf8mb4_0900_as_ci", "utf8mb4_0900_ai_ci", true,
     "SRID "},
};

}  // namespace

const DialectRules& rulesFor(Dialect dialect) {
  for (const DialectRules& r : kRules)
    if (r.dialect == dialect) return r;
  return kRules[0];
}

Dialect dialectOfServerVersion(std::string_view versionText) {
  return asciiLower(versionText).find("mariadb") != std::string::npos ? Dialect::MariaDb : Dialect::MySql8;
}

std::optional<Dialect> dialectNamed(std::string_view name) {
  const std::string n = asciiLower(name);
  if (n == "mariadb") return Dialect::MariaDb;
  if (n == "mysql8") return Dialect::MySql8;
  return std::nullopt;
}

Dialect detectDialect(std::string_view versionText) {
  // An override that is unset or names no dialect falls through to the version text without an
  // error.
  if (const char* forced = std::getenv("QB_TARGET_DIALECT"))
    if (auto d = dialectNamed(forced)) return *d;
  return dialectOfServerVersion(versionText);
}

std::string_view dialectName(Dialect dialect) { return dialect == Dialect::MariaDb ? "mariadb" : "mysql8"; }

}  // namespace qb
