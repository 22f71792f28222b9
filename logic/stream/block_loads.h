// The count of block images loaded since the last playback start. The frame
// reader and the in-progress file scan both add to it, so that the tag rule
// of the frame reader (the first two loads after a start never end a file)
// sees every load. The count stops at 255 rather than wrapping: a wrap would
// make the 256th to 258th loads look like the first ones again and let a
// reader play on into the next recording.
#pragma once

#include "api/library_state.h"

namespace kov {

inline void count_block_load() {
  if (g_state.blocks_loaded < 255) ++g_state.blocks_loaded;
}

}  // namespace kov
