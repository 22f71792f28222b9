// Tests over a library handle (HandleTest: TearDown releases the playback
// session and the handle), and over one simulated card image mapped to
// drive 1 (SingleCardTest: TearDown unmaps the drive too).
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "api/kov_lib.h"
#include "sim/card_sim.h"
#include "tests/support/temp_dir.h"

namespace kovtest {

inline constexpr uint8_t kCardDrive = 1;

class HandleTest : public ::testing::Test {
 protected:
  void SetUp() override {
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

}  // namespace kovtest
