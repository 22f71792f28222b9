// The frame reader, seeking and the bounds search straight on a fuzzed card,
// without the catalogue in front of them: playback starts at any sector of a
// ring (ring `choice` & 3, offset `extra`), runs for a bound of calls past
// ends and dead positions, seeks, and plays on; then the caller's own bounds
// search runs for every type on a device it opened.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "api/kov_lib.h"
#include "fuzz/card_input.h"
#include "fuzz/fuzz_support.h"
#include "api/library_state.h"
#include "memcard/memory_card.h"

namespace {

constexpr int kCalls = 400;

void frames(KOV_HANDLE h, uint8_t* payload, int calls) {
  int ends = 0;
  for (int i = 0; i < calls && ends < 3; ++i) {
    uint8_t channel = 0, kind = 0, sub_kind = 0;
    uint32_t size = 0, stamp = 0;
    const int32_t s = KOV_Read_Frame(h, &channel, &kind, &sub_kind, &size, payload, &stamp);
    KOVFUZZ_CHECK(s == 0 || s == 2 || s == 3);
    KOVFUZZ_CHECK(size <= KOV_MAX_PAYLOAD_BYTES);
    if (s == 0 && size > 0) KOVFUZZ_CHECK(kind <= 6 && channel <= 8);
    if (s != 0) ++ends;
  }
}

void play(const uint8_t* data, size_t size, KOV_HANDLE h) {
  static uint8_t* payload = static_cast<uint8_t*>(std::malloc(KOV_MAX_PAYLOAD_BYTES));
  const kovfuzz::CardHeader hdr = kovfuzz::build_card(data, size);
  kovfuzz::set_read_plan(hdr.flags);
  kovmem::Fault fault;
  if (kovfuzz::fault_from_header(hdr, &fault)) kovmem::arm_fault(fault);

  // As if discovery had found the card on drive 1 and looked the file up.
  kov::g_state.card_drive = 1;
  KOV_PB_Init(h);
  const uint32_t start = kovfuzz::kRingStart[hdr.choice & 3] + hdr.extra;
  kov::g_state.playback_start_sector = start;
  KOV_PB_Start(h, 0, 0, start);
  frames(h, payload, kCalls);
  uint32_t stamp = 0;
  KOV_Set_Seek_Pos(h, hdr.choice >> 2, hdr.extra >> 8, &stamp);
  frames(h, payload, kCalls / 4);
  KOV_Set_Seek_Pos(h, 0, 0, &stamp);
  frames(h, payload, kCalls / 4);

  if (KOV_DEVICE dev = KOV_Open(h, 1)) {
    for (uint32_t t = 0; t < 6; ++t) {
      uint32_t first = 0, last = 0, newest = 0;
      KOV_Find_Start_Stop(h, dev, t, &first, &last, &newest);
    }
    KOV_Close(h, dev);
  }
  KOV_PB_Stop(h);
  KOV_PB_DeInit(h);
  KOVFUZZ_CHECK(kovmem::counters().writes == 0);
  KOVFUZZ_CHECK(kovmem::open_handles() == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return kovfuzz::run_target(data, size, play);
}
