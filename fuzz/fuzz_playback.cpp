// The frame reader, seeking and the bounds search straight on a fuzzed card,
// without discovery and the catalogue in front of them: playback starts at
// any sector of a ring (ring `choice` & 3, offset `extra`), runs for a bound
// of calls past ends and dead positions, seeks, and plays on; then the
// caller's own bounds search runs for every type on a device it opened.
// They work on parts of the library's state built here, as discovery and a
// lookup would leave them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "api/kov_lib.h"
#include "fuzz/card_input.h"
#include "fuzz/fuzz_support.h"
#include "logic/catalogue/catalogue_load.h"
#include "logic/discovery/bounds.h"
#include "logic/playback/seek.h"
#include "logic/playback/session.h"
#include "logic/playback/stream_region.h"
#include "memcard/memory_card.h"
#include "memcard/read_plan.h"

namespace {

constexpr int kCalls = 400;

// The card known on drive 1, the session prepared on it and the partitions
// as at load (the bounds searches load them); no file listed. The session's
// buffers are released however the run ends.
struct Parts {
  kov::CardIdentity card{};
  kov::ChainReaders readers;
  kov::PlaybackState session{};
  kov::RingPartitions rings{};
  kov::ScanCursor scan;
  kov::ScanTotals totals;
  Parts() {
    card.card_drive = 1;
    rings.partition_range[0].start = kov::layout::kDefaultERingStart;
  }
  ~Parts() { kov::playback_deinit(session.playback, readers); }
  Parts(const Parts&) = delete;
  Parts& operator=(const Parts&) = delete;
};

// No file is ever listed: the read-ahead region has no other recording's
// start to stop at.
const kov::Catalogues& no_files() {
  static const auto* cats = new kov::Catalogues();
  return *cats;
}

void frames(Parts& p, uint8_t* payload, int calls) {
  int ends = 0;
  for (int i = 0; i < calls && ends < 3; ++i) {
    uint8_t channel = 0, kind = 0, sub_kind = 0;
    uint32_t size = 0, stamp = 0;
    const int32_t s = kov::read_frame(p.session.playback, p.readers, p.card, &channel, &kind,
                                      &sub_kind, &size, payload, &stamp);
    KOVFUZZ_CHECK(s == 0 || s == 2 || s == 3);
    KOVFUZZ_CHECK(size <= KOV_MAX_PAYLOAD_BYTES);
    if (s == 0 && size > 0) KOVFUZZ_CHECK(kind <= 6 && channel <= 8);
    if (s != 0) ++ends;
  }
}

void play(const uint8_t* data, size_t size, KOV_HANDLE h) {
  static uint8_t* payload = static_cast<uint8_t*>(std::malloc(KOV_MAX_PAYLOAD_BYTES));
  const kovfuzz::CardHeader hdr = kovfuzz::build_card(data, size);
  const kovmem::UnderReadPlan plan(kovfuzz::read_plan_of(hdr.flags));
  kovmem::Fault fault;
  if (kovfuzz::fault_from_header(hdr, &fault)) kovmem::arm_fault(fault);

  // As if discovery had found the card on drive 1 and looked the file up.
  Parts p;
  kov::playback_init(p.session.playback, p.readers, p.card);
  const uint32_t start = kovfuzz::kRingStart[hdr.choice & 3] + hdr.extra;
  p.session.playback_start_sector = start;
  kov::playback_start(p.session.playback, p.readers, start);
  kov::set_playback_region(p.session.playback, p.session.playback_stops, p.rings, no_files(), start);
  frames(p, payload, kCalls);
  uint32_t stamp = 0;
  kov::set_seek_pos(p.session, static_cast<uint8_t>(hdr.choice >> 2),
                    static_cast<uint8_t>(hdr.extra >> 8), &stamp);
  frames(p, payload, kCalls / 4);
  kov::set_seek_pos(p.session, 0, 0, &stamp);
  frames(p, payload, kCalls / 4);

  if (KOV_DEVICE dev = KOV_Open(h, 1)) {
    for (uint8_t t = 0; t < 6; ++t) {
      uint32_t first = 0, last = 0, newest = 0;
      kov::find_start_stop({p.rings, {p.scan, p.readers}}, &p.totals, dev, t, &first, &last, &newest);
    }
    KOV_Close(h, dev);
  }
  kov::playback_stop(p.session.playback);
  kov::playback_deinit(p.session.playback, p.readers);
  KOVFUZZ_CHECK(kovmem::counters().writes == 0);
  KOVFUZZ_CHECK(kovmem::open_handles() == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return kovfuzz::run_target(data, size, play);
}
