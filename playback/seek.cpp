/*
 * The call returns 0 without reading its arguments or storing anything.
 */
#include "playback/seek.h"

namespace kov {
int32_t set_seek_pos(uint8_t, uint8_t, uint32_t*) { return 0; }
}  // namespace kov
