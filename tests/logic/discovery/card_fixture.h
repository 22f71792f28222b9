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
#include "api/library_state.h"
#include "tests/support/single_card_test.h"
#include "tests/support/temp_dir.h"

namespace kovtest {

using Version = std::array<uint8_t, KOV_VERSION_RECORD_BYTES>;

inline Version filled_version(uint8_t v) {
  Version r;
  r.fill(v);
  return r;
}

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

// Everything discovery works on, built by the test as loading leaves it:
// no card known, the E ring at its default start, catalogues of their own
// and the playback session, whose buffer is released at the end.
struct OwnDiscovery {
  kov::CardIdentity card{};
  kov::RingPartitions partitions{};
  kov::TypeSummary summary[4];
  kov::ScanCursor scan;
  kov::ChainReaders readers;
  std::unique_ptr<kov::Catalogues> cats = std::make_unique<kov::Catalogues>();
  kov::PlaybackCursor playback;
  kov::ScanTotals totals;

  OwnDiscovery() { partitions.partition_range[0].start = kov::layout::kDefaultERingStart; }
  ~OwnDiscovery() { kov::playback_deinit(playback, readers); }
  kov::DiscoveryParts parts() {
    return {card, summary, {partitions, {scan, readers}}, *cats, playback};
  }
  // Finds the card from no card known; returns the drive byte.
  uint8_t discover() {
    uint8_t drive = 0;
    Version v;
    EXPECT_EQ(kov::check_kov_device(parts(), &totals, &drive, v.data()), 0);
    return drive;
  }
  // The type's catalogue loaded from the bounds discovery found; its count.
  int32_t load(uint8_t type) { return kov::load_catalogue(*cats, card, summary, &totals, type); }
  // A record of the type's catalogue.
  std::vector<uint8_t> entry(uint8_t type, int32_t index) const {
    std::vector<uint8_t> r(KOV_FILE_ENTRY_BYTES, 0);
    EXPECT_EQ(kov::get_file_index_info(*cats, type, index, r.data()), 1);
    return r;
  }
};

class CardTest : public HandleTest {
 protected:
  void TearDown() override {
    HandleTest::TearDown();
    for (uint32_t d = 0; d <= 9; ++d) kov_map_drive(d, nullptr);
  }

  // A simulated card in a file of its own, mapped as `drive`.
  kovsim::CardImage& make_card(uint32_t drive, const kovsim::CardOptions& options = {}) {
    auto card = std::make_unique<kovsim::CardImage>(
        dir_.file("card" + std::to_string(drive) + "_" + std::to_string(++made_) + ".img"),
        options);
    EXPECT_EQ(kov_map_drive(drive, card->path().c_str()), 1);
    kovsim::CardImage& ref = *card;
    cards_[drive] = std::move(card);
    return ref;
  }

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

  std::vector<uint8_t> entry(uint32_t type, int32_t index) {
    std::vector<uint8_t> r(KOV_FILE_ENTRY_BYTES, 0);
    EXPECT_EQ(KOV_Get_File_Index_Info(h_, type, 0, index, r.data()), 1);
    return r;
  }

  kovtest::TempDir dir_;
  std::map<uint32_t, std::unique_ptr<kovsim::CardImage>> cards_;
  int made_ = 0;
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
