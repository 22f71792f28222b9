// How the recovery reads the packets of one block. The rules are those of the
// camera's frame reader, made strict where the card's data cannot be trusted:
// a packet is taken only when its header and its whole payload lie inside the
// block's data, and a block never yields more than the block-image buffer
// would hold behind its header.
#pragma once
#include <cstdint>

#include "logic/stream/block_cursor.h"
#include "records/block_format.h"
#include "records/layout.h"

namespace kov::recovery {

// Why the packets of a block stopped where they did.
enum class PacketStop : uint8_t {
  kEnd,         // the last packet ended at (or past nothing beyond) data_size
  kNoPacket,    // a position without the packet code, a size-0 packet, or a tail too short for a header
  kOutOfRange,  // kind, channel or size outside what the frame reader accepts
  kOverrun,     // a packet whose payload would run past data_size
  kCut,         // data_size beyond the block-image buffer: the rest is not read
  kUnreadable,  // the card did not deliver the sectors
  kOverwritten, // a later block's header stands inside the data: it ends there
};

// Bytes of a block's packets area that are examined: data_size, but never
// more than the block-image buffer holds behind the 48 header bytes.
inline uint32_t packet_area_limit(uint32_t data_size) {
  constexpr uint32_t room = layout::kBlockImageBytes - layout::kBlockHeaderBytes;
  return data_size < room ? data_size : room;
}

// Sectors a block occupies from its header on: 48 header bytes and data_size
// bytes of packets, rounded up to whole sectors.
inline uint64_t block_extent_sectors(uint32_t data_size) {
  return layout::sectors_for_bytes(uint64_t{layout::kBlockHeaderBytes} + data_size);
}

// Where the walk stands before the packet at `offset` of a packets area of
// `limit` bytes (limit = packet_area_limit(data_size)): true when a packet
// header may follow, otherwise `*stop` says why the block ends here.
inline bool packet_may_follow(uint32_t offset, uint32_t limit, uint32_t data_size,
                              PacketStop* stop) {
  if (offset >= limit) {
    *stop = limit < data_size ? PacketStop::kCut : PacketStop::kEnd;
    return false;
  }
  if (limit - offset < layout::kPacketHeaderBytes) {
    *stop = limit < data_size ? PacketStop::kCut : PacketStop::kNoPacket;
    return false;
  }
  return true;
}

// The recovery asks the shared packet test for everything: the ranges a
// player accepts and the whole packet inside data_size.
inline constexpr PacketTest kRecoveryPacketTest{.check_ranges = true, .within_data = true};

// Why a block's packets stop at a packet the block cursor did not take
// under recovery's rules (logic/stream/block_cursor.h).
inline PacketStop packet_stop_of(PacketVerdict v) {
  switch (v) {
    case PacketVerdict::kTaken:  // not a stop; as the end
      return PacketStop::kEnd;
    case PacketVerdict::kNoCode:
    case PacketVerdict::kEmpty:
      return PacketStop::kNoPacket;
    case PacketVerdict::kOutOfRange:
      return PacketStop::kOutOfRange;
    case PacketVerdict::kOverrun:
      return PacketStop::kOverrun;
    case PacketVerdict::kPastExtent:  // past the area's limit
      return PacketStop::kCut;
    case PacketVerdict::kBeyondRead:
    case PacketVerdict::kPayloadBeyondRead:
      return PacketStop::kUnreadable;
  }
  return PacketStop::kUnreadable;
}

}  // namespace kov::recovery
