// Shared pieces of the discovery and catalogue tests: simulated cards mapped
// as drives, a handle, and the discovery call with its two buffers.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "api/kov_lib.h"
#include "api/library_handle.h"
#include "logic/catalogue/catalogue_load.h"
#include "logic/catalogue/queries.h"
#include "logic/discovery/discovery.h"
#include "logic/playback/session.h"
#include "sim/card_sim.h"
#include "tests/support/own_discovery.h"
#include "tests/support/single_card_test.h"
#include "tests/support/temp_dir.h"

namespace kovtest {

// The version record the library builds for a card: its own stamps, then the
// card's date and version stamps as the simulator wrote them.
inline Version expected_version(const kovsim::CardOptions& o) {
  Version r{};
  std::memcpy(r.data() + 0, "D2017-12-21", 12);
  std::memcpy(r.data() + 12, "V06_1221", 9);
  std::memcpy(r.data() + 22, o.card_date.data(), std::min<size_t>(o.card_date.size(), 12));
  std::memcpy(r.data() + 34, o.card_version.data(), std::min<size_t>(o.card_version.size(), 9));
  return r;
}

// Partition size in units of 2000 sectors of a ring whose first and last
// sectors are given, computed as the card's table states it.
inline uint32_t size_units(uint32_t start, uint32_t end) { return ((end - start) / 2u) / 1000u; }

class CardTest : public CardDrivesTest {
 protected:
  // KOV_Check_Kov_Device with the drive byte `b` (in and out) and a version
  // buffer filled with 0xEE before the call.
  int32_t check(uint8_t* b, Version* v) {
    *v = filled_version(0xEE);
    return KOV_Check_Kov_Device(h_, b, v->data());
  }
  // Finds the card from a state with no card known; returns the drive byte.
  uint8_t discover() {
    uint8_t b = 0;
    Version v;
    EXPECT_EQ(check(&b, &v), 0);
    return b;
  }
};

inline uint32_t u32_at(const std::vector<uint8_t>& r, size_t at) {
  return r[at] | (r[at + 1] << 8) | (r[at + 2] << 16) | (uint32_t{r[at + 3]} << 24);
}
inline uint16_t u16_at(const std::vector<uint8_t>& r, size_t at) {
  return static_cast<uint16_t>(r[at] | (r[at + 1] << 8));
}
inline std::string name_of(const std::vector<uint8_t>& r) {
  return std::string(reinterpret_cast<const char*>(r.data()), strnlen(reinterpret_cast<const char*>(r.data()), 40));
}

// Blocks of the type in sector order that the camera has not overwritten.
inline std::vector<const kovsim::WrittenBlock*> live_blocks(const kovsim::CardImage& card,
                                                            uint32_t type) {
  std::vector<const kovsim::WrittenBlock*> out;
  for (const kovsim::WrittenFile& f : card.files(type))
    for (const kovsim::WrittenBlock& b : f.blocks)
      if (!b.overwritten) out.push_back(&b);
  std::sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->sector < b->sector; });
  return out;
}

// Packet totals of the given blocks, counted as the camera counts a file.
struct Totals {
  uint32_t frames[2] = {0, 0};
  uint32_t bytes[2] = {0, 0};
};
inline Totals totals_of(const std::vector<kovsim::WrittenBlock>& blocks, size_t first = 0,
                        size_t count = SIZE_MAX) {
  Totals t;
  for (size_t b = first; b < blocks.size() && b - first < count; ++b)
    for (const kovsim::WrittenPacket& p : blocks[b].packets) {
      if (p.channel > 1) continue;
      if (p.kind == 1) ++t.frames[p.channel];
      if (p.kind == 1 || p.kind == 2) t.bytes[p.channel] += p.size + 20;
    }
  return t;
}

}  // namespace kovtest
