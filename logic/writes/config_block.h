// The configuration block the camera picks up from the card.
#pragma once
#include <cstdint>

#include "logic/discovery/card_identity.h"

namespace kov {

// KOV_SetConfig / KOV_Set_Config: 1 when the new block was written.
int32_t set_config(const CardIdentity& card, const char* data, uint32_t length);

}  // namespace kov
