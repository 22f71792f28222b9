#include "logic/discovery/card_state.h"

#include <cstring>

#include "logic/playback/session.h"
#include "api/library_state.h"

namespace kov {

void clear_presence_flags() { std::memset(g_state.type_present, 0, sizeof g_state.type_present); }

// An empty catalogue is marked by a zeroed entry 0; the later entries keep the
// old card's records until the next load overwrites them.
void forget_catalogue_heads() {
  for (uint32_t t = 0; t < layout::kRingTypeCount; ++t)
    std::memset(g_state.catalogue[t][0].bytes, 0, layout::kFileEntryBytes);
}

void stop_playback_between_blocks() {
  playback_stop();
  g_state.playback.loaded = 0;
}

}  // namespace kov
