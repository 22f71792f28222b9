// Finding the card among physical drives 1..9, identifying it by its
// signature sector, and noticing when it is gone.
#pragma once
#include <cstdint>

#include "logic/catalogue/catalogue_load.h"
#include "logic/discovery/bounds.h"
#include "logic/discovery/card_identity.h"
#include "logic/playback/session.h"

namespace kov {

// Everything discovery touches: the card's identity, the bounds of the four
// ring types, and when the card goes, the catalogues and the playback.
struct DiscoveryParts {
  CardIdentity& card;
  TypeSummary* summary;  // the four ring types
  BoundsParts bounds;
  Catalogues& catalogues;
  PlaybackCursor& playback;
};

// Identification of one drive; fills card.version_record on success and
// hands it to `version` as check_version does.
bool identify_drive(CardIdentity& card, uint8_t drive, uint8_t* version);

// KOV_Check_Kov_Device: always 0; the outcome is in *drive.
int32_t check_kov_device(const DiscoveryParts& s, ScanTotals* h, uint8_t* drive, uint8_t* version);

// _KOV_Check_Version@8: 44 zero bytes, then the version record if a card is known.
int32_t check_version(const CardIdentity& card, uint8_t* version);

}  // namespace kov
