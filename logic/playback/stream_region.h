// Where the frame reader may read ahead: the ring partition the playback
// starts in, cut at the file starts the catalogue has in that ring.
#pragma once
#include <cstdint>

#include "logic/catalogue/catalogue_load.h"
#include "logic/discovery/bounds.h"
#include "logic/stream/block_cursor.h"

namespace kov {

// The file starts of the ring being played and its write position,
// ascending.
struct PlaybackStops {
  uint32_t sectors[layout::kCatalogueEntries + 1];
  uint32_t count;
};

// Gives the cursor the region of the ring holding `start_sector` (none when
// no ring holds it), empties its read-ahead window and has the first load
// open a new one at the start. `summary` (the four ring types; may be
// null) gives the ring's write position, which the windows do not pass
// either: nothing of a recording lies behind the newest block.
void set_playback_region(BlockCursor& pb, PlaybackStops& stops, const RingPartitions& rings,
                         const Catalogues& cats, uint32_t start_sector,
                         const TypeSummary* summary = nullptr);

}  // namespace kov
