#include "playback/session.h"

#include <cstdlib>

#include "card/layout.h"
#include "card/sector_io.h"
#include "state/library_state.h"

namespace kov {

// The block-image buffer and the playback device belong to initialisation
// and de-initialisation alone; the flags and position of an earlier session
// survive both, so every session begins with a start.
void playback_init() {
  PlaybackCursor& pb = g_state.playback;
  if (!pb.image) pb.image = static_cast<uint8_t*>(std::malloc(layout::kBlockImageBytes));
  if (pb.device) {
    close_card_drive(pb.device);
    pb.device = nullptr;
  }
  if (g_state.card_drive != 0) pb.device = open_card_drive(g_state.card_drive);
}

void playback_deinit() {
  PlaybackCursor& pb = g_state.playback;
  std::free(pb.image);
  pb.image = nullptr;
  if (pb.device) {
    close_card_drive(pb.device);
    pb.device = nullptr;
  }
}

// A stop only raises a flag that the next frame read tests on entry.
void playback_stop() {
  PlaybackCursor& pb = g_state.playback;
  pb.stop_requested = 1;
  if (pb.device) pb.header = BlockHeader{};
}

void playback_start(uint32_t /*start_sector*/) {}

int32_t read_frame(uint8_t*, uint8_t*, uint8_t*, uint32_t* size, uint8_t*, uint32_t*) {
  if (size) *size = 0;
  return 4;
}

}  // namespace kov
