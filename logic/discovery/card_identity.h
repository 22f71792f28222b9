// Which drive holds the card, and the version record its signature gave.
#pragma once
#include <cstdint>

#include "records/layout.h"

namespace kov {

struct CardIdentity {
  uint8_t card_drive;  // 0 none, 1..9 found, 127 after formatting
  uint8_t version_record[layout::kVersionRecordBytes];
};

}  // namespace kov
