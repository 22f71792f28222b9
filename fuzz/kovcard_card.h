// What the kovcard fuzz targets share: the fuzzed card (card_input.h) read
// as kovcard reads a card, through KOV_Read on a device handle of its own,
// the ring of a type from the card's own partition table, and the sectors a
// recording's blocks occupy.
#pragma once
#include <algorithm>
#include <cstdint>
#include <vector>

#include "api/kov_lib.h"
#include "io/sector_source.h"
#include "records/card_records.h"
#include "records/layout.h"
#include "recovery/extent_stream.h"

namespace kovfuzz {

// The sectors of drive 1 through the library, as kovcard's CardSession
// reads them.
struct DeviceReader {
  KOV_HANDLE h = nullptr;
  KOV_DEVICE dev = nullptr;

  kov::SectorSource source() {
    kov::SectorSource s;
    s.context = this;
    s.read = [](void* c, uint64_t first, void* buffer, uint32_t count) -> uint32_t {
      const DeviceReader& r = *static_cast<DeviceReader*>(c);
      return KOV_Read(r.h, r.dev, static_cast<uint32_t>(first), static_cast<uint32_t>(first >> 32),
                      buffer, count);
    };
    return s;
  }
};

// The partition table as the card holds it (all zeros when it cannot be
// read): kovcard takes the rings from it whatever they say.
inline kov::PartitionTable card_partitions(const kov::SectorSource& read) {
  uint8_t sector[kov::layout::kSectorBytes] = {};
  if (kov::read_sectors(read, kov::layout::kPartitionTableSector, sector, 1) !=
      kov::layout::kSectorBytes)
    return {};
  return kov::parse_partition_table(sector);
}

// Sectors covered by at least one of the extents, each counted once.
inline uint64_t covered_sectors(std::vector<kov::recovery::Extent> extents) {
  std::sort(extents.begin(), extents.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  uint64_t total = 0, end = 0;
  for (const kov::recovery::Extent& e : extents) {
    const uint64_t from = std::max(e.first, end);
    const uint64_t to = e.first + e.sectors;
    if (to > from) total += to - from;
    end = std::max(end, to);
  }
  return total;
}

}  // namespace kovfuzz
