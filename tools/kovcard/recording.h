// The exact extent of one recording on the card, and its packets.
//
// The frame reader of the library follows `next` without regard to file
// boundaries (a short file runs on into the next one, a chain tail repeats).
// For listing and export the tool bounds a recording itself: from the file's
// start sector along `next` while `file_no` and the whole `magic` stay those
// of the first block. It stops at a chain tail (next == own_sector), at a
// block that is not a block header standing at its own sector, at a link out
// of the ring, at a block seen before, or at its ceiling: the sectors its
// blocks take (what the tool reads of each) never add up to more than the
// ring holds. A link back to the ring's start is followed only while that
// block still belongs to the same recording: the camera continues a
// recording there when it reaches the ring's end.
//
// Both the walk and the packets of a block are the tool's policy over the
// library's block cursor (logic/stream/block_cursor.h), read through the
// card's SectorSource: the header standing at a position, the link followed
// under the link guard, the block image loaded whole and cut where a later
// block's header stands, and the packets taken under the one packet test.
// The tool's own: its exact loop check, where a walk ends and why, the 64 MiB
// it reads of a block at most, and its packet test (any kind, channel and
// size; the whole packet inside data_size and inside the bytes read).
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "io/sector_source.h"
#include "logic/stream/block_cursor.h"
#include "records/block_format.h"
#include "records/card_records.h"
#include "recovery/extent_stream.h"

namespace kovcard {


struct BlockRef {
  uint32_t sector = 0;
  kov::BlockHeader header;
};

enum class WalkEnd {
  kChainTail,     // the last block links to itself
  kOtherFile,     // the next block carries another file_no
  kOtherMagic,    // the next block carries another magic
  kNotABlock,     // the next position holds no header at its own sector
  kOutsideRing,   // the link leads out of the ring partition
  kSeenBefore,    // the link leads back to a block of this recording
  kReadFailed,    // a header could not be read
  kCeiling,       // the next block would take the walk past its ceiling
};
const char* walk_end_text(WalkEnd e);

// The blocks of one recording the walk found, and why it stopped there.
struct RecordingExtent {
  std::vector<BlockRef> blocks;  // in chain order; empty when the start holds no block
  WalkEnd end = WalkEnd::kNotABlock;
  uint64_t sectors = 0;  // the blocks' sectors the walk spent, for block_image_bytes()
  uint64_t ceiling = 0;  // the most it may spend: the ring's sectors
};

// `ring` bounds the partition the recording lives in (both ends included).
// `each` (when given) sees every block as the walk takes it, before the
// walk reads the next header: a reader of the blocks' packets can read them
// there, and the next header then lies in what it has just read.
RecordingExtent walk_recording(const kov::SectorSource& read, uint32_t start_sector,
                               kov::SectorRange ring,
                               const std::function<void(const BlockRef&)>& each = {});

struct Packet {
  uint8_t channel = 0, kind = 0, sub_kind = 0;
  uint32_t size = 0;
  uint32_t stamp = 0;
  uint32_t block_sector = 0;
  uint32_t offset = 0;             // from image byte 48 of its block
  const uint8_t* payload = nullptr;  // valid during the callback only
};

// The tool's packet test: any kind, channel and size, but only whole packets
// inside data_size.
inline constexpr kov::PacketTest kToolTest{.check_ranges = false, .within_data = true};
// Packets counted from their headers alone (ls, timeline): under the same
// test, the whole packet inside the bytes the tool reads of the block
// (block_image_bytes), its payload not read.
inline constexpr kov::PacketRules kToolHeaderCount{
    .test = kToolTest, .payload = false, .within_extent = true};
// Bytes of the block image the tool reads: header and data_size bytes, at
// most 64 MiB and never past the ring's end.
uint64_t block_image_bytes(const BlockRef& block, kov::SectorRange ring);

// The sectors for_each_block_packet reads of each block, in order: the extents a
// reader of the blocks streams through (recovery/extent_stream.h). A block's
// extent ends where a later block of the list stands inside its data. Memory:
// the stream's one window of 4 MiB.
std::vector<kov::recovery::Extent> block_extents(const std::vector<BlockRef>& blocks,
                                                 kov::SectorRange ring);

// Where a block's packets ended: `offset` reaches data_size when every
// packet was taken; `short_read` when the card delivered fewer sectors than
// the block occupies.
struct PacketsEnd {
  uint32_t offset = 0;
  bool short_read = false;
  // The data ended early before a later sector where a block header stands
  // (that block overwrote the rest): no byte of the card belongs to two
  // blocks, so a recording never yields more than its blocks' sectors.
  bool cut = false;
  bool whole() const { return !short_read; }
};

// Loads one block image (header sector on, as far as data_size says and the
// ring allows) into `image` and calls `fn` for each packet in it: from
// offset 0 while the tool's packet test takes it. Returns false when the block could not be
// read; `end` (may be null) says where its packets stopped.
bool for_each_block_packet(const kov::SectorSource& read, const BlockRef& block,
                           kov::SectorRange ring, std::vector<uint8_t>& image,
                           const std::function<void(const Packet&)>& fn,
                           PacketsEnd* end = nullptr);

}  // namespace kovcard
