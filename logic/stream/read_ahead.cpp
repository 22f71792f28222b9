#include "logic/stream/read_ahead.h"

#include <algorithm>
#include <cstring>

#include "io/sector_io.h"
#include "io/sectors.h"

namespace kov {

uint32_t window_sectors(const StreamRegion& region, uint64_t from, uint32_t capacity) {
  if (region.last < region.first || from < region.first || from > region.last) return 0;
  uint64_t end = std::min<uint64_t>(uint64_t{region.last} + 1, from + capacity);
  // The first stop past `from`: another recording begins there.
  const uint32_t* stops_end = region.stops + region.stop_count;
  const uint32_t* stop = std::upper_bound(region.stops, stops_end, from);
  if (stop != stops_end) end = std::min<uint64_t>(end, *stop);
  return static_cast<uint32_t>(end - from);
}

bool is_stop(const StreamRegion& region, uint32_t sector) {
  return std::binary_search(region.stops, region.stops + region.stop_count, sector);
}

bool window_holds(const StreamWindow& w, uint64_t sector, uint64_t count) {
  return w.sectors != 0 && sector >= w.first && sector + count <= uint64_t{w.first} + w.sectors;
}

void drop_window(StreamWindow& w) { w.sectors = 0; }

void check_window(StreamWindow& w, platform::Device dev) {
  if (w.sectors != 0 &&
      (w.writes_seen != sector_writes() || w.medium != platform::medium_stamp(dev)))
    drop_window(w);
}

bool refill_window(StreamWindow& w, const StreamRegion& region, platform::Device dev,
                   uint32_t from) {
  check_window(w, dev);
  const uint32_t want = window_sectors(region, from, kReadAheadSectors);
  if (!w.bytes || want == 0 || (from >= w.failed_first && from < w.failed_end)) {
    drop_window(w);
    return false;
  }
  // Keep what the window already holds from `from` on.
  uint32_t kept = 0;
  if (window_holds(w, from, 1)) {
    kept = std::min(w.first + w.sectors - from, want);
    std::memmove(w.bytes, w.bytes + uint64_t{from - w.first} * kSectorBytes,
                 uint64_t{kept} * kSectorBytes);
  }
  w.first = from;
  w.sectors = kept;
  w.writes_seen = sector_writes();
  if (kept == want) return true;
  const uint32_t count = want - kept;
  if (read_sectors(dev, uint64_t{from} + kept, w.bytes + uint64_t{kept} * kSectorBytes, count) !=
      count * kSectorBytes) {
    // Not trusted: the reader goes on without a window, and opens none
    // inside this stretch again.
    w.failed_first = from;
    w.failed_end = from + want;
    drop_window(w);
    return false;
  }
  w.sectors = want;
  w.medium = platform::medium_stamp(dev);
  return true;
}

}  // namespace kov
