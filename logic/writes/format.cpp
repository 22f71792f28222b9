#include "logic/writes/format.h"

#include <cstdlib>

#include "logic/discovery/card_state.h"
#include "records/layout.h"
#include "io/sector_io.h"
#include "io/platform.h"
#include "records/block_format.h"
#include "records/format_plan.h"

namespace kov {
using namespace layout;

namespace {

constexpr uint32_t kFormatBufferBytes = kFormatBufferSectors * kSectorBytes;  // 1,536,000
constexpr uint32_t kStepPauseMs = 10;
constexpr uint32_t kSettlePauseMs = 100;
// Card drive number after a format: no drive scan produces it, so the next
// check finds the card gone and the one after that finds it afresh.
constexpr uint8_t kFormattedDrive = 127;

// The ring partitions lie behind the fixed regions, the lowest at the E
// ring's default start. A start below that was never read from a partition
// table (R, P and M are 0 until one is read); writing a header there would
// overwrite the card's own tables or sectors outside the layout.
bool ring_starts_known(const RingPartitions& parts) {
  for (uint32_t t = 0; t < kRingTypeCount; ++t)
    if (parts.partition_range[t].start < kDefaultERingStart) return false;
  return true;
}

// Each ring is left holding one empty block that ends its own chain, so the
// camera and the newest-block search both find an empty recording there.
BlockHeader empty_ring_header(uint32_t ring_start) {
  BlockHeader h;
  h.magic = kBlockMagicBase;  // recording tag 0
  h.own_sector = ring_start;
  h.next = ring_start;
  return h;
}

}  // namespace

int32_t format_card(const FormatParts& s) {
  if (s.card.card_drive == 0) return 0;
  if (!ring_starts_known(s.partitions)) return 0;
  platform::Device dev = open_card_drive(s.card.card_drive);
  if (!dev) return 0;
  auto* buffer = static_cast<uint8_t*>(std::calloc(kFormatBufferBytes, 1));
  if (!buffer) {
    close_card_drive(dev);
    return 0;
  }

  // The zeroing writes are not checked: only the ring headers decide the
  // outcome. The index areas first, then slots 0..8999 of each table; slots
  // 9000..9999, the spare sectors and the fifth type's table keep their
  // contents.
  const auto runs = format_zeroing_runs();
  for (uint32_t i = 0; i < runs.size(); ++i) {
    if (i == 0 || i == kRingTypeCount) platform::sleep_ms(kStepPauseMs);
    write_sectors(dev, runs[i].first, buffer, runs[i].sectors);
  }

  platform::sleep_ms(kStepPauseMs);
  for (uint32_t t = 0; t < kRingTypeCount; ++t) {
    const uint32_t start = s.partitions.partition_range[t].start;
    encode_block_header(empty_ring_header(start), buffer);
    if (write_sectors(dev, start, buffer, 1) != kSectorBytes) {
      close_card_drive(dev);
      std::free(buffer);
      return 0;
    }
  }

  clear_presence_flags(s.catalogues);
  platform::sleep_ms(kSettlePauseMs);
  forget_catalogue_heads(s.catalogues);
  stop_playback_between_blocks(s.playback);
  s.card.card_drive = kFormattedDrive;

  close_card_drive(dev);
  std::free(buffer);
  return 1;
}

}  // namespace kov
