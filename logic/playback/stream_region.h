// Where the frame reader may read ahead: the ring partition the playback
// starts in, cut at the file starts the catalogue has in that ring.
#pragma once
#include <cstdint>

#include "logic/catalogue/catalogue_load.h"
#include "logic/discovery/bounds.h"
#include "logic/stream/block_cursor.h"

namespace kov {

// The file starts of the ring being played, ascending.
struct PlaybackStops {
  uint32_t sectors[layout::kCatalogueEntries];
  uint32_t count;
};

// Gives the cursor the region of the ring holding `start_sector` (none when
// no ring holds it), empties its read-ahead window and has the first load
// open a new one at the start.
void set_playback_region(BlockCursor& pb, PlaybackStops& stops, const RingPartitions& rings,
                         const Catalogues& cats, uint32_t start_sector);

}  // namespace kov
