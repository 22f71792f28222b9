// The one playback session of the process and its frame reader.
#pragma once
#include <cstdint>

#include "logic/discovery/card_identity.h"
#include "logic/playback/stream_region.h"
#include "logic/stream/block_cursor.h"

namespace kov {

// The frame reader's cursor.
struct PlaybackCursor : BlockCursor {
  uint8_t stop_requested = 0;
};

// The session's part of the library's state: the cursor, and the start
// sector the last lookup by name found, where seeks count from.
struct PlaybackState {
  PlaybackCursor playback;
  uint32_t playback_start_sector;
  // The read-ahead window's stops (logic/playback/stream_region.h).
  PlaybackStops playback_stops;
};

// KOV_PB_Init: the buffer (once) and the playback device on the card's drive.
void playback_init(PlaybackCursor& pb, ChainReaders& readers, const CardIdentity& card);
// KOV_PB_DeInit
void playback_deinit(PlaybackCursor& pb, ChainReaders& readers);
// KOV_PB_Start
void playback_start(PlaybackCursor& pb, ChainReaders& readers, uint32_t start_sector);
// KOV_PB_Stop
void playback_stop(PlaybackCursor& pb);

// KOV_Read_Frame: status 0, 2, 3 or 4.
int32_t read_frame(PlaybackCursor& pb, ChainReaders& readers, const CardIdentity& card,
                   uint8_t* channel, uint8_t* kind, uint8_t* sub_kind, uint32_t* size,
                   uint8_t* payload, uint32_t* stamp);

}  // namespace kov
