#pragma once

#include <string>
#include <string_view>

namespace qb {

// A geometry's text as PostgreSQL prints it (hex digits of its extended WKB, any byte order) as the
// copy sends it: "\x" and the hex digits of its SRID in 4 little-endian bytes and its WKB in
// little-endian order, as MySQL stores a geometry. Every part is read and bounded by the input.
// Throws ValueRefused for Z or M coordinates, curves and triangle surfaces, and malformed input.
std::string mysqlGeometryHex(std::string_view ewkbHex);

}  // namespace qb
