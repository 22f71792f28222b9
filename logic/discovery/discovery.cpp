#include "logic/discovery/discovery.h"

#include <cstring>

#include "records/card_records.h"
#include "logic/discovery/card_state.h"
#include "records/layout.h"
#include "io/sector_io.h"
#include "logic/playback/session.h"
#include "logic/discovery/bounds.h"

namespace kov {
using namespace layout;

namespace {

// Physical drives searched for a card. Drive 0 is the computer's own system
// disk and is never taken for a card.
constexpr uint8_t kFirstCardDrive = 1;
constexpr uint8_t kLastCardDrive = 9;

// The record keeps the camera's stamps beside the library's own; bytes 21 and
// 43 are never written and stay zero.
void fill_version_record(CardIdentity& card, const uint8_t* signature_sector) {
  uint8_t* v = card.version_record;
  std::memcpy(v + kVerCardDateOffset, signature_sector + kSigCardDateOffset,
              kSigCardDateBytes + kSigCardVersionBytes);
  std::memcpy(v + kVerLibDateOffset, kLibDate, sizeof kLibDate);
  std::memcpy(v + kVerLibVersionOffset, kLibVersion, sizeof kLibVersion);
}

// Takes the card on drive d: playback is prepared on it and the recording
// bounds of the four ring types are worked out.
void take_card(const DiscoveryParts& s, ScanTotals* h, uint8_t d) {
  // Identification closed its own handle; this one serves the bounds search.
  platform::Device dev = open_card_drive(d);
  s.card.card_drive = d;
  // Opens the playback device on card_drive, hence after setting it.
  playback_init(s.playback, s.bounds.scan.readers, s.card);
  h->scan_type = kScanTypeNone;
  h->channel_bytes[0] = 0;
  h->channel_frames[0] = 0;
  h->channel_bytes[1] = 0;
  h->channel_frames[1] = 0;
  for (uint8_t t = 0; t < kRingTypeCount; ++t) {
    TypeSummary& sum = s.summary[t];
    bool found = false;
    sum.result = find_start_stop(s.bounds, h, dev, t, &sum.first_file, &sum.last_file,
                                 &sum.newest_sector, &found, &sum.write_position);
    sum.newest_found = found ? 1 : 0;
  }
  close_card_drive(dev);
}

}  // namespace

bool identify_drive(CardIdentity& card, uint8_t drive, uint8_t* version) {
  platform::Device dev = open_card_drive(drive);
  if (!dev) return false;
  uint8_t sector[kSectorBytes] = {};
  if (read_sectors(dev, kSignatureSector, sector, 1) == 0 || !signature_matches(sector)) {
    close_card_drive(dev);
    return false;
  }
  fill_version_record(card, sector);
  // While the card is not yet taken, card_drive is still 0 and this hands out
  // 44 zero bytes.
  check_version(card, version);
  close_card_drive(dev);
  return true;
}

int32_t check_kov_device(const DiscoveryParts& s, ScanTotals* h, uint8_t* drive, uint8_t* version) {
  CardIdentity& card = s.card;
  if (card.card_drive != 0) {
    if (identify_drive(card, card.card_drive, version)) return 0;
    // The card is gone (removed, replaced, or formatted, which leaves drive
    // 127). Forget it now; the next call scans afresh.
    forget_card_state(s.catalogues, s.playback);
    *drive = 0;
    card.card_drive = 0;
    return 0;
  }

  // Every drive is identified, also after the card has been taken, so the
  // version record ends up describing the last drive that carries a card.
  for (uint8_t d = kFirstCardDrive; d <= kLastCardDrive; ++d) {
    if (identify_drive(card, d, version) && *drive == 0 && card.card_drive == 0) {
      take_card(s, h, d);
      *drive = d;
    }
  }
  return 0;
}

// The record is handed out only while a card is known.
int32_t check_version(const CardIdentity& card, uint8_t* version) {
  std::memset(version, 0, layout::kVersionRecordBytes);
  if (card.card_drive != 0) std::memcpy(version, card.version_record, layout::kVersionRecordBytes);
  return 1;
}

}  // namespace kov
