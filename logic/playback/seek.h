// Moving the playback session to the n-th block of the file being played.
#pragma once
#include <cstdint>

#include "logic/playback/session.h"

namespace kov {

// KOV_Set_Seek_Pos: 1 when moved (or n = 0 with an unreadable sector), 0 on failure.
int32_t set_seek_pos(PlaybackState& s, uint8_t block, uint8_t limit, uint32_t* stamp);

}  // namespace kov
