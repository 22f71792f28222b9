// Formatting and the configuration block over a fuzzed card. Whatever the
// card holds and whichever request fails, neither writes a sector outside
// those its job names:
//   format: the four index areas, slots 0..8999 of the four file tables and
//           the first sector of each of the four rings (as the library holds
//           them when it formats), and nothing at all when it refuses;
//   configuration: sectors 549097..549100 only.
// `extra` of the header is the configuration length, the input's tail its
// bytes. Discovery, the format and the configuration work on parts of the
// library's state built here, as loading leaves them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "api/kov_lib.h"
#include "fuzz/card_input.h"
#include "fuzz/fuzz_support.h"
#include "logic/catalogue/catalogue_load.h"
#include "logic/discovery/bounds.h"
#include "logic/discovery/card_identity.h"
#include "logic/discovery/discovery.h"
#include "logic/playback/session.h"
#include "logic/stream/open_file_scan.h"
#include "logic/writes/config_block.h"
#include "logic/writes/format.h"
#include "memcard/memory_card.h"
#include "memcard/read_plan.h"
#include "memcard/write_rules.h"

namespace {

// Everything the three operations work on, as at load: no card known, the E
// ring at its default start. The session's buffers are released however the
// run ends.
struct Parts {
  kov::CardIdentity card{};
  kov::RingPartitions partitions{};
  kov::TypeSummary summary[kov::layout::kRingTypeCount];
  kov::ScanCursor scan;
  kov::ChainReaders readers;
  std::unique_ptr<kov::Catalogues> catalogues = std::make_unique<kov::Catalogues>();
  kov::PlaybackCursor playback;
  kov::ScanTotals totals;
  Parts() { partitions.partition_range[0].start = kov::layout::kDefaultERingStart; }
  ~Parts() { kov::playback_deinit(playback, readers); }
  Parts(const Parts&) = delete;
  Parts& operator=(const Parts&) = delete;

  void check(uint8_t* drive, uint8_t* version) {
    kov::check_kov_device({card, summary, {partitions, {scan, readers}}, *catalogues, playback},
                          &totals, drive, version);
  }
  int32_t format() { return kov::format_card({card, partitions, *catalogues, playback}); }
};

void format_and_configure(const uint8_t* data, size_t size, KOV_HANDLE) {
  const kovfuzz::CardHeader hdr = kovfuzz::build_card(data, size);
  const kovmem::UnderReadPlan plan(kovfuzz::read_plan_of(hdr.flags));
  kovmem::Fault fault;
  const bool faulty = kovfuzz::fault_from_header(hdr, &fault);

  Parts p;
  uint8_t drive = 0;
  uint8_t version[KOV_VERSION_RECORD_BYTES];
  if (hdr.choice & 0x80) p.check(&drive, version);  // else: format without a card
  if (faulty) kovmem::arm_fault(fault);

  // Formatting.
  const std::vector<uint32_t> ring_starts = kovmem::ring_starts_held(p.partitions);
  kovmem::Snapshot before = kovmem::snapshot(1);
  kovmem::clear_write_log();
  const uint8_t drive_before = p.card.card_drive;
  const int32_t formatted = p.format();
  KOVFUZZ_CHECK(formatted == 0 || formatted == 1);
  const kovmem::AllowedSectors format_may = kovmem::format_may_write(ring_starts);
  KOVFUZZ_CHECK(kovmem::writes_within(kovmem::write_log(), format_may));
  KOVFUZZ_CHECK(kovmem::changes_within(kovmem::changed_sectors(1, before), format_may));
  if (drive_before == 0) KOVFUZZ_CHECK(formatted == 0 && kovmem::write_log().empty());
  if (formatted == 1) KOVFUZZ_CHECK(p.card.card_drive == 127);
  // A ring start below the layout (R, P, M never read from a table, or a
  // table naming low sectors) makes formatting refuse before its first write.
  if (std::any_of(ring_starts.begin(), ring_starts.end(),
                  [](uint32_t s) { return s < kov::layout::kDefaultERingStart; }))
    KOVFUZZ_CHECK(formatted == 0 && kovmem::write_log().empty());
  if (formatted == 0) KOVFUZZ_CHECK(p.card.card_drive == drive_before);

  // Drop and find the card again, then the configuration block.
  p.check(&drive, version);
  p.check(&drive, version);
  before = kovmem::snapshot(1);
  kovmem::clear_write_log();
  const kovmem::Counters c0 = kovmem::counters();
  const size_t tail = size > 4 ? size - 4 : 0;
  std::vector<char> config(data + (size - tail), data + size);
  config.resize(std::max<size_t>(config.size(), hdr.extra));
  const int32_t configured = kov::set_config(p.card, config.data(), hdr.extra);
  KOVFUZZ_CHECK(configured == 0 || configured == 1);
  const kovmem::AllowedSectors config_may = kovmem::config_may_write();
  KOVFUZZ_CHECK(kovmem::writes_within(kovmem::write_log(), config_may));
  KOVFUZZ_CHECK(kovmem::changes_within(kovmem::changed_sectors(1, before), config_may));
  if (hdr.extra > 2040) {
    // Refused before anything touches the card.
    KOVFUZZ_CHECK(configured == 0);
    KOVFUZZ_CHECK(kovmem::counters().reads == c0.reads && kovmem::counters().writes == c0.writes);
  }

  kov::playback_deinit(p.playback, p.readers);
  KOVFUZZ_CHECK(kovmem::open_handles() == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return kovfuzz::run_target(data, size, format_and_configure);
}
