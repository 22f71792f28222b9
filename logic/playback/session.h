// The one playback session of the process and its frame reader.
#pragma once
#include <cstdint>

namespace kov {

void playback_init();    // KOV_PB_Init
void playback_deinit();  // KOV_PB_DeInit
void playback_start(uint32_t start_sector);  // KOV_PB_Start
void playback_stop();    // KOV_PB_Stop

// KOV_Read_Frame: status 0, 2, 3 or 4.
int32_t read_frame(uint8_t* channel, uint8_t* kind, uint8_t* sub_kind, uint32_t* size,
                   uint8_t* payload, uint32_t* stamp);

}  // namespace kov
