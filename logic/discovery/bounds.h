// Working out, for one file type, where the newest block lies, which file
// numbers are still on the card, and how large a file still being recorded is.
#pragma once
#include <cstdint>

#include "io/platform.h"
#include "logic/stream/open_file_scan.h"
#include "records/card_records.h"
#include "records/layout.h"

namespace kov {

// Outcome of the recording-bounds discovery of one type.
struct TypeSummary {
  uint32_t first_file = 0;     // first file number of the catalogue range
  uint32_t last_file = 0;      // file_no of the newest block: end of the range
  uint32_t newest_sector = 0;  // own_sector of the newest block
  uint32_t result = 0;         // KOV_Find_Start_Stop's result, widened
  // The last discovery found the newest block: newest_sector is its sector
  // (otherwise it holds what it held before, as the search leaves it).
  uint8_t newest_found = 0;
  // The sector right behind the newest block's packets, where the camera
  // writes next (0 when the last discovery found no newest block): no
  // recording of the ring has bytes from there up to the older data.
  uint32_t write_position = 0;
};

// The ring partitions as the last partition table read gave them. At load
// the E ring starts at 550000 and every other bound is 0.
struct RingPartitions {
  SectorRange partition_range[layout::kTypeCount];
  uint32_t partition_size[layout::kTypeCount];
};

// What one bounds search works on: the partitions it loads, and the open-file
// scan it may run.
struct BoundsParts {
  RingPartitions& partitions;
  ScanParts scan;
};

// The two results of find_newest_block that are not a sector number.
inline constexpr uint32_t kNewestReadFailed = 0;
inline constexpr uint32_t kNewestSwitchedOff = 1;

// Result of find_newest_block: 0 a read failed, 1 the type is switched off
// (or has no ring partition), otherwise the newest block's sector.
uint32_t find_newest_block(RingPartitions& partitions, platform::Device dev, uint8_t type);

// KOV_Find_Start_Stop: always 0. `found` (may be null) says whether the
// newest block was found and its sector given in *newest_sector;
// `write_position` (may be null) then gets the sector right behind its
// packets (at most 0xFFFFFFFF), and 0 otherwise.
uint8_t find_start_stop(const BoundsParts& s, ScanTotals* h, platform::Device dev, uint8_t type,
                        uint32_t* first_file, uint32_t* last_file, uint32_t* newest_sector,
                        bool* found = nullptr, uint32_t* write_position = nullptr);

}  // namespace kov
