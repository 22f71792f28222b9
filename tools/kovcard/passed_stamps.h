// The packet stamps of the listed recordings' blocks, taken from the sectors
// a pass over the ring reads anyway (add_ring_pass), so that their times
// need no read of their own afterwards.
//
// Each block is counted exactly as recording_events counts it
// (count_packet_headers, the same rules and the same bytes), only from the
// pass's sectors instead of new reads: a block is counted once every sector
// it may read has come by whole and in one run; anything else (a sector
// the pass could not read or stepped over as a hole, a block larger than
// what is held, a read the held sectors do not cover) leaves the block to
// be read as before. What is kept: for every listed block its plan (about
// 80 bytes) and, once counted, its stamps' run (about 150 bytes, and 8 for
// each gap inside the block), so no more than the listing already holds for
// each block; and at most kHeldSectors of the pass's sectors at a time
// (16 MiB) besides the one request in hand.
#pragma once
#include <cstdint>
#include <map>
#include <tuple>
#include <vector>

#include "recovery/extent_stream.h"
#include "tools/kovcard/listing.h"
#include "tools/kovcard/recording.h"
#include "tools/kovcard/timeline.h"

namespace kovcard {

class PassedStamps {
 public:
  static constexpr uint32_t kHeldSectors = 32768;  // 16 MiB

  // Plans the blocks of the listing's walked rows.
  explicit PassedStamps(const TypeListing& listing);

  // The pass's sectors, whole, in the order it reads them.
  void seen(uint64_t first, const uint8_t* bytes, uint32_t sectors);

  // The stamps of block `b` read within `extent` (block_extents() of its
  // recording), as counted from the pass; null when the pass did not count
  // it. The ring is the listing's.
  const StampRun* find(const BlockRef& b, const kov::recovery::Extent& extent) const;

  uint64_t blocks_counted() const { return runs_.size(); }

 private:
  struct Planned {
    uint64_t first = 0, end = 0;  // the sectors it may read: [first, end)
    BlockRef block;
    kov::recovery::Extent extent;
  };
  using Key = std::tuple<uint32_t, uint64_t, uint64_t>;  // sector, extent first, extent sectors
  struct Counted {
    kov::BlockHeader header;
    StampRun run;
  };
  void count(const Planned& p);
  void hold_from(uint64_t sector);

  kov::SectorRange ring_;
  std::vector<Planned> planned_;  // by first sector
  size_t next_ = 0;               // the first planned block not yet decided
  std::vector<uint8_t> held_;     // the pass's sectors [held_first_, held_first_ + held_.size() / 512)
  uint64_t held_first_ = 0;
  std::map<Key, Counted> runs_;
};

}  // namespace kovcard
