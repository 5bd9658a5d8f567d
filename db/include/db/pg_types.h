/*
 * Compile-time type OIDs, so a column's type can be compared or switched on without libpq's
 * headers; arrays, domains and extension types have OIDs of their own and match none of these.
 */
#pragma once

#include <cstdint>

namespace qb::pgtype {

// PostgreSQL's built-in type OIDs (pg_type.oid), fixed across server versions.
inline constexpr uint32_t kBool = 16;
inline constexpr uint32_t kBytea = 17;
inline constexpr uint32_t kChar = 18;  // "char", the one-byte type
inline constexpr uint32_t kName = 19;
inline constexpr uint32_t kInt8 = 20;
inline constexpr uint32_t kInt2 = 21;
inline constexpr uint32_t kInt4 = 23;
inline constexpr uint32_t kText = 25;
inline constexpr uint32_t kOid = 26;
inline constexpr uint32_t kCidr = 650;
inline constexpr uint32_t kFloat4 = 700;
inline constexpr uint32_t kFloat8 = 701;
// Its text form follows the session's lc_monetary.
inline constexpr uint32_t kMoney = 790;
inline constexpr uint32_t kMacaddr = 829;
inline constexpr uint32_t kInet = 869;
inline constexpr uint32_t kBpchar = 1042;  // char(n)
inline constexpr uint32_t kVarchar = 1043;
inline constexpr uint32_t kDate = 1082;
inline constexpr uint32_t kTime = 1083;
inline constexpr uint32_t kTimestamp = 1114;
// Its text form follows the session's TimeZone; kTimestamp's does not.
inline constexpr uint32_t kTimestamptz = 1184;
inline constexpr uint32_t kInterval = 1186;
inline constexpr uint32_t kTimetz = 1266;
// Precision and scale are in the type modifier: numeric(10,2) and numeric(5,0) both have 1700.
inline constexpr uint32_t kNumeric = 1700;
inline constexpr uint32_t kJson = 114;
inline constexpr uint32_t kXml = 142;
inline constexpr uint32_t kUuid = 2950;
// Unlike kJson, does not keep the input's spacing, key order or duplicate keys.
inline constexpr uint32_t kJsonb = 3802;

}  // namespace qb::pgtype
