// The newest-block search of one ring partition.
//
// The camera leaves no "newest block" pointer on the card. It does append an
// index record every so often, naming a block it has just written, so the
// last good index record is a sector somewhere shortly before the newest
// block. From there the search steps back to the nearest block header (the
// record may lag, or name a sector that has since been overwritten) and then
// follows the chain forward until the file numbers drop, which is where the
// current pass through the ring meets the blocks left from the previous one.
#include <cstdint>

#include "records/bytes.h"
#include "records/card_records.h"
#include "records/layout.h"
#include "io/sector_walk.h"
#include "io/sector_io.h"
#include "records/block_format.h"
#include "logic/discovery/bounds.h"
#include "logic/stream/link_guard.h"

namespace kov {
using namespace layout;

namespace {

// Loads the partition table sector (480001). Pairs 0..3 of partition_range
// follow the table only when it carries its magic; the enabled bytes are
// taken from the sector whatever it holds.
bool read_partition_table(RingPartitions& parts, platform::Device dev, PartitionTable* table) {
  uint8_t sector[kSectorBytes] = {};
  if (read_sectors(dev, kPartitionTableSector, sector, 1) == 0) return false;
  *table = parse_partition_table(sector);
  if (has_partition_magic(*table))
    for (uint32_t t = 0; t < kRingTypeCount; ++t) parts.partition_range[t] = table->range[t];
  return true;
}

// Index scan: the block sector of the last usable record before the first
// empty, foreign or out-of-order one. `*hint` keeps `start` when the first
// record is already unusable. False when an index sector cannot be read.
bool last_index_hint(platform::Device dev, uint32_t type, uint32_t start, uint32_t* hint) {
  const uint32_t base = index_area_first_sector(type);
  uint32_t highest = 0;
  *hint = start;
  SectorWalk walk = begin_walk(dev, base, base + kIndexRecordCount - 1, /*downwards=*/false);
  for (uint32_t i = 0; i < kIndexRecordCount; ++i) {
    uint8_t sector[kSectorBytes] = {};
    if (walk_read(walk, base + i, sector) != kSectorBytes) return false;
    IndexSector r = parse_index_sector(sector);
    if (r.sequence < highest) break;
    highest = r.sequence;
    if (index_is_empty(r) || r.magic != kIndexMagic || !is_block_magic(r.block_magic)) break;
    *hint = r.block_sector;
  }
  return true;
}

// Number of sectors of a partition, start and end both included. When the
// table gives an end below the start (no table ever loaded leaves E at
// {550000, 0}) the count is taken modulo 2^32 like every other sector sum.
uint64_t partition_sectors(const SectorRange& r) {
  return uint64_t{static_cast<uint32_t>(r.end - r.start)} + 1;
}

// The backward search asks for holes at most once per this many zero
// sectors (one read run of the walk).
constexpr uint32_t kHoleProbeSectors = 2048;

bool is_zero_sector(const uint8_t* p) {
  for (uint32_t i = 0; i < kSectorBytes; ++i)
    if (p[i]) return false;
  return true;
}

}  // namespace

uint32_t find_newest_block(RingPartitions& parts, platform::Device dev, uint8_t type) {
  // Type 4 has no ring partition and no enabled byte: nothing to search.
  if (type >= kRingTypeCount) return kNewestSwitchedOff;

  PartitionTable table;
  if (!read_partition_table(parts, dev, &table)) return kNewestReadFailed;
  parts.partition_size[type] = 0;
  if (table.enabled[type] == 0) return kNewestSwitchedOff;

  const SectorRange range = parts.partition_range[type];
  const uint32_t start = range.start;
  const uint32_t end = range.end;
  parts.partition_size[type] = partition_size_units(start, end);

  uint32_t hint = start;
  if (!last_index_hint(dev, type, start, &hint)) return kNewestReadFailed;

  // An index record naming a sector outside the partition is the card's
  // fault; the search never leaves the partition because of it.
  if (hint < start)
    hint = start;
  else if (end >= start && hint > end)
    hint = end;

  // Backward search to the nearest block header at or below the hint. When it
  // steps all the way down, the partition's start is taken as it is.
  uint32_t result = end;
  uint32_t cur = hint;
  // Past the end of the device every read fails, so each of those sectors
  // counts as one without a block: the search steps over them at once
  // rather than one read at a time (a table may name a ring far larger than
  // the card).
  if (const uint64_t bytes = platform::device_bytes(dev); bytes != 0) {
    const uint64_t last = sectors_for_bytes(bytes) - 1;
    if (cur != start && cur > last) {
      cur = last < start ? start : static_cast<uint32_t>(last);
      result = cur;
    }
  }
  SectorWalk back = begin_walk(dev, start, cur, /*downwards=*/true);
  bool asked_holes = false;
  while (cur != start) {
    uint8_t sector[kSectorBytes] = {};
    const uint32_t got = walk_read(back, cur, sector);
    if (got != 0 && is_block_magic(load_u32(sector + kBhMagicOffset))) break;
    // A zero sector may lie in a hole of a sparse image file: every sector of
    // the hole reads as zeros and holds no header, so the search lands on the
    // hole's last sector below at once, where stepping would have arrived.
    // Asked at the first zero sector and then once per run of them, so that
    // zeros on a card cost next to nothing more. The sector is looked at only
    // where a question may be asked: a search that steps down a billion
    // sectors would otherwise spend most of its time testing them for zeros.
    if (got == kSectorBytes && (!asked_holes || cur % kHoleProbeSectors == 0) && is_zero_sector(sector)) {
      asked_holes = true;
      const uint64_t data = platform::data_at_or_below(dev, cur);
      if (data < cur) {
        cur = data == kNoDataBelow || data < start ? start : static_cast<uint32_t>(data);
        result = cur;
        continue;
      }
    }
    --cur;
    result = cur;
  }

  // Forward walk along the chain. No chain in a partition can have more
  // blocks than the partition has sectors; a chain that comes back to a
  // block it has passed, without a drop in file numbers, would go round for
  // ever: the walk ends at the block before it meets the loop check.
  LinkGuard guard = link_guard(partition_sectors(range), /*check_loops=*/true);
  uint32_t highest = 0;
  while (guard_step(guard, cur) == LinkStep::kGo) {
    uint8_t sector[kSectorBytes] = {};
    if (read_sectors(dev, cur, sector, 1) == 0) return kNewestReadFailed;
    BlockHeader h = parse_block_header(sector);
    if (h.file_no < highest) return result;
    highest = h.file_no;
    if (!is_block_magic(h.magic) || h.own_sector != cur) return result;
    result = cur;
    cur = h.next;
    // A block linking to itself ends the chain; a link to the start leads
    // into the previous pass through the ring.
    if (h.next == h.own_sector || h.next == start) return result;
  }
  return result;
}

}  // namespace kov
