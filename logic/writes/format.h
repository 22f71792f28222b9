// Emptying the card's tables.
#pragma once
#include <cstdint>

#include "logic/catalogue/catalogue_load.h"
#include "logic/discovery/bounds.h"
#include "logic/discovery/card_identity.h"
#include "logic/playback/session.h"

namespace kov {

// KOV_Format: 1 when the whole sequence ran, 0 when it stopped early.
// What a format works on: the card (left at drive 127), the ring starts it
// writes at, and what the library forgets of the card afterwards.
struct FormatParts {
  CardIdentity& card;
  const RingPartitions& partitions;
  Catalogues& catalogues;
  PlaybackCursor& playback;
};
int32_t format_card(const FormatParts& s);

}  // namespace kov
