// A card in memory for the damage tests: written by the simulator with
// small rings, loaded into drive 1 of the in-memory backend, then damaged
// through the backend between the library's calls.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "api/kov_lib.h"
#include "records/bytes.h"
#include "records/layout.h"
#include "logic/playback/session.h"
#include "sim/card_sim.h"
#include "memcard/memory_card.h"
#include "records/block_format.h"
#include "tests/support/temp_dir.h"
#include "tests/support/library_at_load.h"

namespace kovrobust {

using namespace kov::layout;

inline constexpr uint32_t kRingStart[4] = {550000, 560000, 570000, 580000};
inline constexpr uint32_t kRingSectors = 10000;

struct Frame {
  int32_t status = -1;
  uint8_t channel = 0, kind = 0, sub_kind = 0;
  uint32_t size = 0, stamp = 0;
};

class CardFixture : public ::testing::Test {
 protected:
  kovtest::TempDir dir;
  std::unique_ptr<kovsim::CardImage> card;
  KOV_HANDLE h = nullptr;
  std::vector<uint8_t> payload = std::vector<uint8_t>(KOV_MAX_PAYLOAD_BYTES);

  static kovsim::CardOptions small_rings() {
    kovsim::CardOptions o;
    for (int t = 0; t < 4; ++t) {
      o.ring_start[t] = kRingStart[t];
      o.ring_end[t] = kRingStart[t] + kRingSectors - 1;
    }
    return o;
  }
  static kovsim::FileRecipe small_file(uint32_t blocks = 3) {
    kovsim::FileRecipe f;
    f.blocks = blocks;
    f.packets_per_block = 4;
    f.payload_bytes = 300;
    return f;
  }

  // A recording of `blocks` blocks of three zero-filled packets of
  // `payload_bytes` each: blocks as large as a test needs, written fast.
  static kovsim::FileRecipe zero_filled_file(uint32_t blocks, uint32_t payload_bytes, bool open) {
    kovsim::FileRecipe f;
    f.blocks = blocks;
    f.packets_per_block = 3;
    f.payload_bytes = payload_bytes;
    f.zero_payload = true;
    f.open = open;
    return f;
  }

  void SetUp() override {
    // A freshly loaded library, also when several tests share a process.
    kovtest::put_library_at_load();
    kovmem::reset();
    card = std::make_unique<kovsim::CardImage>(dir.file("card.img"), small_rings());
    h = KOV_Create();
  }
  void TearDown() override {
    KOV_PB_DeInit(h);
    KOV_Delete(h);
  }

  // Hands the simulator's card to drive 1 (call after recording).
  void insert() {
    card->flush();
    ASSERT_TRUE(kovmem::load_image(1, card->path()));
  }
  // The caller's drive byte lives from call to call, as in a viewer: a check
  // that identifies the known card again leaves it alone.
  uint8_t drive_byte = 0;
  uint8_t check() {
    uint8_t version[KOV_VERSION_RECORD_BYTES];
    KOV_Check_Kov_Device(h, &drive_byte, version);
    return drive_byte;
  }
  // The recording bounds of a type as the library gives them once the card
  // is known: first and last file from KOV_Find_Start_Stop on a device of
  // its own (the search discovery ran for the type; on these cards it finds
  // no open file to measure, so it changes nothing), and the newest block
  // discovery holds, from kov_discovered_newest (0 when it holds none).
  struct Bounds {
    uint32_t first = 0xEEEEEEEE, last = 0xEEEEEEEE, newest = 0;
  };
  Bounds bounds(uint32_t type) {
    Bounds b;
    KOV_DEVICE dev = KOV_Open(h, 1);
    EXPECT_NE(dev, nullptr);
    uint32_t newest = 0;
    EXPECT_EQ(KOV_Find_Start_Stop(h, dev, type, &b.first, &b.last, &newest), 0);
    KOV_Close(h, dev);
    if (kov_discovered_newest(type, &newest) == 1) b.newest = newest;
    return b;
  }
  Frame frame() {
    Frame f;
    f.status = KOV_Read_Frame(h, &f.channel, &f.kind, &f.sub_kind, &f.size, payload.data(), &f.stamp);
    return f;
  }
  static void patch_u32(uint64_t sector, uint32_t offset, uint32_t value) {
    kovmem::Sector s = kovmem::get_sector(1, sector);
    kov::store_u32(s.data() + offset, value);
    kovmem::put_sector(1, sector, s.data());
  }
  static void put_header(const kov::BlockHeader& b) {
    kovmem::Sector s = kovmem::get_sector(1, b.own_sector);
    kov::encode_block_header(b, s.data());
    kovmem::put_sector(1, b.own_sector, s.data());
  }
  static void put_index(uint32_t type, uint32_t i, uint32_t block_sector, uint32_t block_magic,
                        uint32_t sequence, uint32_t aux = 1) {
    kovmem::Sector s{};
    kov::encode_index_sector({kIndexMagic, block_sector, block_magic, sequence, aux}, s.data());
    kovmem::put_sector(1, index_area_first_sector(type) + i, s.data());
  }
  static uint64_t reads() { return kovmem::counters().reads; }
};

}  // namespace kovrobust
