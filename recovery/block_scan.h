// The first half of the recovery: one sequential pass over a ring partition
// that finds every block header and counts each block's packets on the way.
// The pass never follows a link: whatever the headers say, it reads each
// sector of the partition once, in order, and nothing outside it. Where the
// reader tells of holes (a sparse image file), the requests that would fall
// wholly in one are not made: a hole reads as zeros and holds no header.
#pragma once
#include <cstdint>
#include <deque>
#include <span>
#include <utility>
#include <vector>

#include "io/sector_source.h"
#include "recovery/packet_rules.h"

namespace kov::recovery {

// A ring partition, first and last sector both included.
struct RingBounds {
  uint32_t start = 0;
  uint32_t end = 0;
  uint64_t sectors() const { return end >= start ? uint64_t{end} - start + 1 : 0; }
  bool contains(uint64_t s) const { return s >= start && s <= end; }
};

// Packets of one channel and kind. `bytes` counts payload bytes only.
struct PacketCount {
  uint8_t channel = 0;
  uint8_t kind = 0;
  uint64_t packets = 0;
  uint64_t bytes = 0;
};

// The packets of one channel and kind in all blocks of one file number and
// magic word: the blocks one recording is grouped from.
struct GroupCount {
  uint32_t file_no = 0;
  uint32_t magic = 0;
  PacketCount count;
};

// What the pass keeps of each block: 36 bytes, what the grouping asks of it
// and what a reader of its packets checks again. Its packets are counted by
// channel and kind for its file number and magic word together (in
// BlockScan::counts), so a block of many kinds costs no more than one.
// Nothing else of the pass grows with the card; with the grouping's own work
// (recordings.h) the peak stays under 64 bytes a block, plus what each
// recording needs (bench_recovery_memory: 2,000,000 one-sector blocks, 47 to
// 60 bytes a block by how they are linked).
struct FoundBlock {
  uint32_t sector = 0;  // where the header stands (equals its own_sector)
  uint32_t next = 0;
  uint32_t file_no = 0;
  uint32_t data_size = 0;
  // Sectors the block occupies, header included: as data_size says, but
  // never past a later block's header that stands inside them.
  uint32_t sectors = 0;
  uint32_t packets = 0;
  uint32_t first_stamp = 0;  // of its first and last packet, when it has any
  uint32_t last_stamp = 0;
  uint8_t tag = 0;  // the magic word's low byte (its upper 24 bits make it a block)
  uint8_t wrapped = 0;
  PacketStop stop = PacketStop::kEnd;
  uint32_t magic() const { return layout::kBlockMagicBase | tag; }
};

// Packets of one channel and kind in one block (a block's data size is 32
// bits, so are its counts).
struct BlockCount {
  uint8_t channel = 0;
  uint8_t kind = 0;
  uint32_t packets = 0;
  uint32_t bytes = 0;
};

// Where one block's entries stand in BlockScan::block_counts.
struct BlockCountsAt {
  uint64_t first = 0;
  uint16_t kinds = 0;
};

struct ScanOptions {
  // Sectors per read request; 8192 sectors are 4 MiB.
  uint32_t request_sectors = 8192;
  // Called after every request with the sectors done so far and the total.
  void (*progress)(void* context, uint64_t done, uint64_t total) = nullptr;
  void* progress_context = nullptr;
  // Called with the whole sectors of every request as it comes back, in
  // the order read (not for the holes stepped over): a reader that needs
  // some of the ring's sectors takes them from here instead of reading
  // them again.
  void (*seen)(void* context, uint64_t first, const uint8_t* bytes, uint32_t sectors) = nullptr;
  void* seen_context = nullptr;
  // Also keep each block's own counts (BlockScan::block_counts): 16 bytes a
  // block and 12 for each channel and kind in it, for a caller that splits
  // the blocks of one file number and magic word apart (the scan of a card
  // without a usable partition table).
  bool keep_block_counts = false;
};

// The blocks are kept in pieces (a deque): growing the list never holds it
// twice, as a vector's copy to a larger one would.
struct BlockScan {
  RingBounds bounds;
  std::deque<FoundBlock> blocks;  // in sector order
  // Sorted by file_no, magic, channel, kind; one entry for each file number
  // and magic word (and each channel and kind their blocks' packets carry).
  std::vector<GroupCount> counts;
  // With ScanOptions::keep_block_counts, each block's counts sorted by
  // channel and kind: block i's are block_counts[block_counts_at[i].first]
  // and the block_counts_at[i].kinds - 1 entries after it. Empty otherwise.
  std::vector<BlockCount> block_counts;
  std::vector<BlockCountsAt> block_counts_at;
  uint64_t sectors_read = 0;       // delivered by the reader, holes included
  uint64_t sectors_skipped = 0;    // of those, holes the reader told of, not read
  uint64_t sectors_unreadable = 0;
  // Blocks whose data a later block's header stands in: their packets end
  // before it, so no byte of the card is counted for two blocks.
  uint64_t blocks_cut = 0;
  // The runs of sectors that could not be read, [first, end), in order;
  // neighbouring runs are one entry, so a card that ends early (an image
  // cut short) adds one.
  std::vector<std::pair<uint64_t, uint64_t>> unreadable;
  bool is_unreadable(uint64_t sector) const;
  uint64_t requests = 0;
  uint32_t largest_request = 0;    // sectors
};

// A sector at s holds a block header when its first word passes the block
// test, its own_sector is s and its data fits before the partition's end.
bool is_block_header_at(const uint8_t* sector_bytes, uint64_t s, const RingBounds& bounds);

BlockScan scan_blocks(const SectorSource& reader, const RingBounds& bounds,
                      const ScanOptions& options = {});

// The counts of the blocks of one file number and magic word, sorted by
// channel and kind.
std::span<const GroupCount> counts_of(const BlockScan& scan, uint32_t file_no, uint32_t magic);

// Index of the block whose header stands at `sector`, or -1.
long find_block(const BlockScan& scan, uint64_t sector);

}  // namespace kov::recovery
