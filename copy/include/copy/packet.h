#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace qb {

// Room for the packet header and what the server counts beside a statement's text or an execution's
// values.
inline constexpr uint64_t kPacketMargin = 1024;

// What one statement or execution may send under the server's max_allowed_packet.
inline size_t packetRoom(uint64_t maxAllowedPacket) {
  return static_cast<size_t>(std::max(maxAllowedPacket, 2 * kPacketMargin) - kPacketMargin);
}

// A bound value's bytes beyond its own: its 4-byte length as the bind encoder stores it, and on the
// wire at most a length of up to 9 bytes, its type (2 bytes) and its NULL indicator or bit.
inline constexpr size_t kBoundLengthBytes = 4;
inline constexpr size_t kBoundValueOverhead = 8;

}  // namespace qb
