// Formatting and the configuration block over a fuzzed card. Whatever the
// card holds and whichever request fails, neither writes a sector outside
// those its job names:
//   format: the four index areas, slots 0..8999 of the four file tables and
//           the first sector of each of the four rings (as the library holds
//           them when it formats), and nothing at all when it refuses;
//   configuration: sectors 549097..549100 only.
// `extra` of the header is the configuration length, the input's tail its
// bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "api/kov_lib.h"
#include "fuzz/card_input.h"
#include "fuzz/fuzz_support.h"
#include "api/library_state.h"
#include "memcard/memory_card.h"
#include "memcard/read_plan.h"
#include "memcard/write_rules.h"

namespace {

void format_and_configure(const uint8_t* data, size_t size, KOV_HANDLE h) {
  const kovfuzz::CardHeader hdr = kovfuzz::build_card(data, size);
  const kovmem::UnderReadPlan plan(kovfuzz::read_plan_of(hdr.flags));
  kovmem::Fault fault;
  const bool faulty = kovfuzz::fault_from_header(hdr, &fault);

  uint8_t drive = 0;
  uint8_t version[KOV_VERSION_RECORD_BYTES];
  if (hdr.choice & 0x80) KOV_Check_Kov_Device(h, &drive, version);  // else: format without a card
  if (faulty) kovmem::arm_fault(fault);

  // Formatting.
  const std::vector<uint32_t> ring_starts = kovmem::ring_starts_held(kov::g_state);
  kovmem::Snapshot before = kovmem::snapshot(1);
  kovmem::clear_write_log();
  const uint8_t drive_before = kov::g_state.card_drive;
  const int32_t formatted = KOV_Format(h);
  KOVFUZZ_CHECK(formatted == 0 || formatted == 1);
  const kovmem::AllowedSectors format_may = kovmem::format_may_write(ring_starts);
  KOVFUZZ_CHECK(kovmem::writes_within(kovmem::write_log(), format_may));
  KOVFUZZ_CHECK(kovmem::changes_within(kovmem::changed_sectors(1, before), format_may));
  if (drive_before == 0) KOVFUZZ_CHECK(formatted == 0 && kovmem::write_log().empty());
  if (formatted == 1) KOVFUZZ_CHECK(kov::g_state.card_drive == 127);
  // A ring start below the layout (R, P, M never read from a table, or a
  // table naming low sectors) makes formatting refuse before its first write.
  if (std::any_of(ring_starts.begin(), ring_starts.end(),
                  [](uint32_t s) { return s < kov::layout::kDefaultERingStart; }))
    KOVFUZZ_CHECK(formatted == 0 && kovmem::write_log().empty());
  if (formatted == 0) KOVFUZZ_CHECK(kov::g_state.card_drive == drive_before);

  // Drop and find the card again, then the configuration block.
  KOV_Check_Kov_Device(h, &drive, version);
  KOV_Check_Kov_Device(h, &drive, version);
  before = kovmem::snapshot(1);
  kovmem::clear_write_log();
  const kovmem::Counters c0 = kovmem::counters();
  const size_t tail = size > 4 ? size - 4 : 0;
  std::vector<char> config(data + (size - tail), data + size);
  config.resize(std::max<size_t>(config.size(), hdr.extra));
  const int32_t configured = KOV_SetConfig(h, config.data(), hdr.extra);
  KOVFUZZ_CHECK(configured == 0 || configured == 1);
  const kovmem::AllowedSectors config_may = kovmem::config_may_write();
  KOVFUZZ_CHECK(kovmem::writes_within(kovmem::write_log(), config_may));
  KOVFUZZ_CHECK(kovmem::changes_within(kovmem::changed_sectors(1, before), config_may));
  if (hdr.extra > 2040) {
    // Refused before anything touches the card.
    KOVFUZZ_CHECK(configured == 0);
    KOVFUZZ_CHECK(kovmem::counters().reads == c0.reads && kovmem::counters().writes == c0.writes);
  }

  KOV_PB_DeInit(h);
  KOVFUZZ_CHECK(kovmem::open_handles() == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return kovfuzz::run_target(data, size, format_and_configure);
}
