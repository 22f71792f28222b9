// What the library forgets when the card goes (removal, or formatting):
// presence flags, entry 0 of the catalogues of types 0..3, and the playback
// session, which is stopped and left between blocks.
#pragma once

namespace kov {

void clear_presence_flags();
void forget_catalogue_heads();
void stop_playback_between_blocks();

inline void forget_card_state() {
  clear_presence_flags();
  forget_catalogue_heads();
  stop_playback_between_blocks();
}

}  // namespace kov
