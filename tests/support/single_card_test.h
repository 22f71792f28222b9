// Tests over a library handle (HandleTest: SetUp starts from the library as
// loaded, TearDown releases the playback session and the handle), over one simulated card image mapped to drive 1
// (SingleCardTest: TearDown unmaps the drive too), and over simulated cards
// mapped as any of the drives 0 to 9 (CardDrivesTest: TearDown unmaps them
// all).
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "api/kov_lib.h"
#include "sim/card_sim.h"
#include "tests/support/library_at_load.h"
#include "tests/support/temp_dir.h"

namespace kovtest {

inline constexpr uint8_t kCardDrive = 1;

class HandleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    put_library_at_load();
    h_ = KOV_Create();
    ASSERT_NE(h_, nullptr);
  }
  void TearDown() override {
    KOV_PB_DeInit(h_);
    KOV_Delete(h_);
  }

  KOV_HANDLE h_ = nullptr;
};

class SingleCardTest : public HandleTest {
 protected:
  void TearDown() override {
    HandleTest::TearDown();
    kov_map_drive(kCardDrive, nullptr);
  }

  kovsim::CardImage& make_card(const kovsim::CardOptions& options = {}) {
    card_ = std::make_unique<kovsim::CardImage>(dir_.file("card.img"), options);
    EXPECT_EQ(kov_map_drive(kCardDrive, card_->path().c_str()), 1);
    return *card_;
  }

  kovtest::TempDir dir_;
  std::unique_ptr<kovsim::CardImage> card_;
};

class CardDrivesTest : public HandleTest {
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

  // What KOV_Find_Start_Stop wrote; 0xEEEEEEEE where it wrote nothing.
  struct Bounds {
    uint32_t first = 0xEEEEEEEE, last = 0xEEEEEEEE, newest = 0xEEEEEEEE;
  };
  // KOV_Find_Start_Stop on a device handle of the test's own.
  Bounds bounds(uint32_t drive, uint32_t type) {
    KOV_DEVICE dev = KOV_Open(h_, drive);
    EXPECT_NE(dev, nullptr);
    Bounds b;
    EXPECT_EQ(KOV_Find_Start_Stop(h_, dev, type, &b.first, &b.last, &b.newest), 0);
    KOV_Close(h_, dev);
    return b;
  }

  // Record `index` of the type's catalogue, through KOV_Get_File_Index_Info.
  std::vector<uint8_t> entry(uint32_t type, int32_t index) {
    std::vector<uint8_t> r(KOV_FILE_ENTRY_BYTES, 0);
    EXPECT_EQ(KOV_Get_File_Index_Info(h_, type, 0, index, r.data()), 1);
    return r;
  }

  kovtest::TempDir dir_;
  std::map<uint32_t, std::unique_ptr<kovsim::CardImage>> cards_;
  int made_ = 0;
};

}  // namespace kovtest
