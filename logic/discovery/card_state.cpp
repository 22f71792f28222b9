#include "logic/discovery/card_state.h"

#include <cstring>


namespace kov {

void clear_presence_flags(Catalogues& cats) { std::memset(cats.type_present, 0, sizeof cats.type_present); }

// An empty catalogue is marked by a zeroed entry 0; the later entries keep the
// old card's records until the next load overwrites them.
void forget_catalogue_heads(Catalogues& cats) {
  for (uint32_t t = 0; t < layout::kRingTypeCount; ++t)
    std::memset(cats.catalogue[t][0].bytes, 0, layout::kFileEntryBytes);
}

void stop_playback_between_blocks(PlaybackCursor& pb) {
  playback_stop(pb);
  pb.loaded = 0;
}

}  // namespace kov
