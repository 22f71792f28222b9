// The sectors that the two writing operations may change, as sets of sector
// ranges, and checks of a write log or a change list against them.
//   formatting: the four index areas (3000 sectors each), slots 0..8999 of
//     the E, R, P and M file tables, and the first sector of each of the
//     four rings as the library holds them when it formats; nothing when a
//     ring start lies below 550000;
//   the configuration block: the four sectors from 549097.
#pragma once
#include <cstdint>
#include <utility>
#include <vector>

#include "logic/discovery/bounds.h"
#include "memcard/memory_card.h"
#include "records/layout.h"

namespace kovmem {

// Half-open ranges [first, end) of sectors.
using AllowedSectors = std::vector<std::pair<uint64_t, uint64_t>>;

// The ring starts of E, R, P and M in `held`: the partitions the library
// holds when it formats.
inline std::vector<uint32_t> ring_starts_held(const kov::RingPartitions& held) {
  std::vector<uint32_t> v;
  for (uint32_t t = 0; t < kov::layout::kRingTypeCount; ++t)
    v.push_back(held.partition_range[t].start);
  return v;
}

// A ring start below the layout (a type whose range was never read from a
// table with its magic, or a table naming low sectors) makes formatting
// refuse before its first write: then it may write nothing at all.
inline AllowedSectors format_may_write(const std::vector<uint32_t>& ring_starts) {
  using namespace kov::layout;
  AllowedSectors a;
  for (uint32_t s : ring_starts)
    if (s < kDefaultERingStart) return a;
  for (uint32_t t = 0; t < kRingTypeCount; ++t) {
    a.push_back({index_area_first_sector(t), index_area_first_sector(t) + kIndexRecordCount});
    a.push_back({file_table_first_sector(t),
                 file_table_first_sector(t) + uint64_t{kFormatTableWrites} * kFormatBufferSectors});
  }
  for (uint32_t s : ring_starts) a.push_back({s, uint64_t{s} + 1});
  return a;
}

inline AllowedSectors config_may_write() {
  using namespace kov::layout;
  return {{kConfigWriteSector, kConfigWriteSector + kConfigSectors}};
}

inline bool sector_allowed(const AllowedSectors& a, uint64_t s) {
  for (auto& [first, end] : a)
    if (s >= first && s < end) return true;
  return false;
}

// True when every sector of every write lies in `a`.
inline bool writes_within(const std::vector<WriteRecord>& log, const AllowedSectors& a) {
  for (const WriteRecord& w : log) {
    // Whole ranges first (the format's large writes), sector by sector only
    // when a range straddles.
    bool whole = false;
    for (auto& [first, end] : a)
      if (w.first_sector >= first && w.first_sector + w.sector_count <= end) whole = true;
    if (whole) continue;
    for (uint64_t s = w.first_sector; s < w.first_sector + w.sector_count; ++s)
      if (!sector_allowed(a, s)) return false;
  }
  return true;
}

inline bool changes_within(const std::vector<uint64_t>& changed, const AllowedSectors& a) {
  for (uint64_t s : changed)
    if (!sector_allowed(a, s)) return false;
  return true;
}

}  // namespace kovmem
