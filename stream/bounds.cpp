/*
 * Both functions ignore their arguments, return 0 and write no outputs.
 */
#include "stream/bounds.h"

namespace kov {
uint32_t find_newest_block(platform::Device, uint8_t) { return 0; }
uint8_t find_start_stop(LibraryHandle*, platform::Device, uint8_t, uint32_t*, uint32_t*, uint32_t*) { return 0; }
}  // namespace kov
