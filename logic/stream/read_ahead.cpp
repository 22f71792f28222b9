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
                   uint32_t from, uint32_t room) {
  check_window(w, dev);
  // How far from `from` on any window may reach.
  const uint32_t reach = window_sectors(region, from, kWindowStorageSectors);
  if (!w.bytes || reach == 0 || (from >= w.failed_first && from < w.failed_end)) {
    drop_window(w);
    return false;
  }
  if (!window_holds(w, from, 1)) {
    w.first = from;
    w.sectors = 0;
  } else {
    // The window reads on behind what it stores while the storage has room
    // for that read and for `room` sectors from `from` on; otherwise what it
    // holds from `from` on moves to the front first.
    const uint32_t at = from - w.first;
    const uint32_t held = w.first + w.sectors - from;
    if (uint64_t{at} + std::max<uint64_t>(room, uint64_t{held} + kReadAheadSectors) >
        kWindowStorageSectors) {
      std::memmove(w.bytes, w.bytes + uint64_t{at} * kSectorBytes, uint64_t{held} * kSectorBytes);
      w.first = from;
      w.sectors = held;
    }
  }
  w.writes_seen = sector_writes();
  const uint64_t next = uint64_t{w.first} + w.sectors;
  uint64_t limit = uint64_t{from} + reach;
  // Up to a stretch where a window read failed, not into it.
  if (next < w.failed_first) limit = std::min<uint64_t>(limit, w.failed_first);
  const uint64_t count = std::min<uint64_t>(
      {uint64_t{kReadAheadSectors}, limit > next ? limit - next : 0,
       uint64_t{kWindowStorageSectors} - w.sectors});
  if (count == 0) return window_holds(w, from, 1);
  const uint32_t n = static_cast<uint32_t>(count);
  if (read_sectors(dev, next, w.bytes + uint64_t{w.sectors} * kSectorBytes, n) != n * kSectorBytes) {
    // Not trusted: the reader goes on without a window, and opens none
    // inside this stretch again.
    w.failed_first = static_cast<uint32_t>(next);
    w.failed_end = static_cast<uint32_t>(next + n);
    drop_window(w);
    return false;
  }
  w.sectors += n;
  w.medium = platform::medium_stamp(dev);
  return true;
}

}  // namespace kov
