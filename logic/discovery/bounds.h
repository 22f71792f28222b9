// Working out, for one file type, where the newest block lies, which file
// numbers are still on the card, and how large a file still being recorded is.
#pragma once
#include <cstdint>

#include "api/library_handle.h"
#include "io/platform.h"

namespace kov {

// The two results of find_newest_block that are not a sector number.
inline constexpr uint32_t kNewestReadFailed = 0;
inline constexpr uint32_t kNewestSwitchedOff = 1;

// Result of find_newest_block: 0 a read failed, 1 the type is switched off
// (or has no ring partition), otherwise the newest block's sector.
uint32_t find_newest_block(platform::Device dev, uint8_t type);

// KOV_Find_Start_Stop: always 0.
uint8_t find_start_stop(LibraryHandle* h, platform::Device dev, uint8_t type,
                        uint32_t* first_file, uint32_t* last_file, uint32_t* newest_sector);

}  // namespace kov
