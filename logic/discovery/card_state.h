// What the library forgets when the card goes (removal, or formatting):
// presence flags, entry 0 of the catalogues of types 0..3, and the playback
// session, which is stopped and left between blocks.
#pragma once

#include "logic/catalogue/catalogue_load.h"
#include "logic/playback/session.h"

namespace kov {

void clear_presence_flags(Catalogues& cats);
void forget_catalogue_heads(Catalogues& cats);
void stop_playback_between_blocks(PlaybackCursor& pb);

inline void forget_card_state(Catalogues& cats, PlaybackCursor& pb) {
  clear_presence_flags(cats);
  forget_catalogue_heads(cats);
  stop_playback_between_blocks(pb);
}

}  // namespace kov
