#include "logic/playback/stream_region.h"

#include <algorithm>

#include "records/file_entry.h"

namespace kov {

void set_playback_region(BlockCursor& pb, PlaybackStops& stops, const RingPartitions& rings,
                         const Catalogues& cats, uint32_t start_sector, const TypeSummary* summary) {
  drop_window(pb.window);
  pb.window.failed_first = pb.window.failed_end = 0;
  pb.next_behind = 0;
  pb.region = StreamRegion{};
  stops.count = 0;
  for (uint32_t t = 0; t < layout::kRingTypeCount; ++t) {
    const SectorRange ring = rings.partition_range[t];
    if (ring.start > ring.end || start_sector < ring.start || start_sector > ring.end) continue;
    // Where each file of the ring begins, another recording begins. Only a
    // bound for reading ahead: what the reader delivers is what the card
    // holds, whatever the catalogue says.
    uint32_t n = 0;
    for (const FileEntry& e : cats.catalogue[t]) {
      const uint32_t s = entry_start_sector(e);
      if (s >= ring.start && s <= ring.end) stops.sectors[n++] = s;
    }
    // Behind the newest block the camera has written nothing of this lap:
    // a window there would read what no reader of a recording delivers.
    const uint32_t w = summary && summary[t].newest_found ? summary[t].write_position : 0;
    if (w > ring.start && w <= ring.end) stops.sectors[n++] = w;
    std::sort(stops.sectors, stops.sectors + n);
    stops.count = n;
    pb.region = StreamRegion{ring.start, ring.end, stops.sectors, n};
    // A file's blocks lie one behind the other from its start on: the
    // first load opens a window there.
    pb.next_behind = start_sector;
    return;
  }
}

}  // namespace kov
