// Emptying the card's tables.
#pragma once
#include <cstdint>

namespace kov {

// KOV_Format: 1 when the whole sequence ran, 0 when it stopped early.
int32_t format_card();

}  // namespace kov
