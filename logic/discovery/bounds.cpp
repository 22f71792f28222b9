// The recording bounds of one type: the newest block and its file number,
// the oldest file number still on the card, and the measure of a file that
// was still open when the camera stopped.
#include "logic/discovery/bounds.h"

#include <algorithm>
#include <cstdint>

#include "records/layout.h"
#include "io/sector_walk.h"
#include "io/sector_io.h"
#include "records/file_entry.h"
#include "logic/catalogue/file_table.h"
#include "records/block_format.h"
#include "logic/stream/open_file_scan.h"

namespace kov {
using namespace layout;

namespace {

inline void put(uint32_t* p, uint32_t v) {
  if (p) *p = v;
}

bool read_header(platform::Device dev, uint32_t sector, BlockHeader* h) {
  uint8_t buf[kSectorBytes] = {};
  if (read_sectors(dev, sector, buf, 1) == 0) return false;
  *h = parse_block_header(buf);
  return true;
}

bool read_header(SectorWalk& walk, uint32_t sector, BlockHeader* h) {
  uint8_t buf[kSectorBytes] = {};
  if (walk_read(walk, sector, buf) == 0) return false;
  *h = parse_block_header(buf);
  return true;
}

// Once the ring has wrapped, the oldest surviving data lie ahead of the
// newest block. The search starts a fixed 250000 sectors ahead of it, clear
// of the blocks the camera was overwriting, and takes the first sector that
// names itself in a header's own_sector field (its magic is not looked at).
// Past the end of the partition the oldest data are at its start.
// False when a read fails; *first_file is then not written.
bool find_first_file(platform::Device dev, const SectorRange& range, uint32_t newest_own,
                     uint32_t* first_file) {
  uint32_t c = newest_own + kOldestLookAhead;
  BlockHeader h;
  if (c <= range.end) {
    // Never more steps than the partition has sectors, so that an end near
    // 2^32 cannot keep the count going round.
    const uint64_t max_steps = uint64_t{static_cast<uint32_t>(range.end - range.start)} + 1;
    SectorWalk walk = begin_walk(dev, c, range.end, /*downwards=*/false);
    for (uint64_t step = 0; step < max_steps; ++step) {
      if (!read_header(walk, c, &h)) return false;
      if (h.own_sector == c) {
        put(first_file, h.file_no + 1);
        return true;
      }
      ++c;
      if (c > range.end) break;
    }
  }
  if (!read_header(dev, range.start, &h)) return false;
  put(first_file, h.file_no + 1);
  return true;
}

}  // namespace

uint8_t find_start_stop(const BoundsParts& s, ScanTotals* h, platform::Device dev, uint8_t type,
                        uint32_t* first_file, uint32_t* last_file, uint32_t* newest_sector,
                        bool* found, uint32_t* write_position) {
  if (found) *found = false;
  put(write_position, 0);
  // Type 4 and above have no ring partition: nothing recorded, nothing touched.
  if (type >= kRingTypeCount) {
    put(first_file, 0);
    put(last_file, 0);
    return 0;
  }

  const uint32_t n = find_newest_block(s.partitions, dev, type);
  // Switched off, or the search could not read the card: the type is empty.
  if (n == kNewestSwitchedOff || n == kNewestReadFailed) {
    put(first_file, 0);
    put(last_file, 0);
    return 0;
  }

  BlockHeader newest;
  if (!read_header(dev, n, &newest)) {
    put(first_file, 0);
    put(last_file, 0);
    return 0;
  }
  put(last_file, newest.file_no);
  put(newest_sector, newest.own_sector);
  if (found) *found = true;
  put(write_position, static_cast<uint32_t>(std::min<uint64_t>(
                          uint64_t{newest.own_sector} +
                              sectors_for_bytes(uint64_t{kBlockHeaderBytes} + newest.data_size),
                          UINT32_MAX)));

  if (newest.wrapped == 0) {
    put(first_file, 0);
  } else if (!find_first_file(dev, s.partitions.partition_range[type], newest.own_sector, first_file)) {
    return 0;
  }

  // The newest file's entry shows no counts while the file was still being
  // recorded; measure it from its blocks.
  FileEntry entry;
  if (read_file_slot(dev, type, slot_of_file_no(newest.file_no), entry.bytes, kFileEntryBytes) &&
      entry_is_open_file(entry))
    scan_open_file(s.scan, h, dev, type, entry_start_sector(entry));
  return 0;
}

}  // namespace kov
