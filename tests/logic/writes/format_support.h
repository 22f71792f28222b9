// Shared pieces of the formatting and configuration tests: a simulated card
// with recordings of every type, found by discovery on drive 1 (SingleCardTest).
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "api/kov_lib.h"
#include "sim/card_sim.h"
#include "tests/support/single_card_test.h"

namespace kovtest {

using Sector = std::array<uint8_t, 512>;

inline Sector marker_sector(uint32_t seed) {
  Sector s{};
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<uint8_t>(seed * 131 + i * 7 + 1);
  return s;
}

class CardOpsTest : public SingleCardTest {
 protected:
  void TearDown() override {
    kov_set_read_only(0);
    SingleCardTest::TearDown();
  }

  // KOV_Check_Kov_Device from the caller's side: the drive byte it reports.
  uint8_t check() {
    uint8_t version[KOV_VERSION_RECORD_BYTES];
    KOV_Check_Kov_Device(h_, &drive_byte_, version);
    return drive_byte_;
  }

  // Remembers the sectors given, to compare after an operation.
  void snapshot(uint64_t first, uint32_t count = 1) {
    for (uint32_t i = 0; i < count; ++i) saved_[first + i] = card_->read_sector(first + i);
  }
  void expect_unchanged(const std::string& when) {
    for (const auto& [sector, bytes] : saved_)
      ASSERT_TRUE(card_->read_sector(sector) == bytes) << when << ": sector " << sector;
  }

  uint8_t drive_byte_ = 0;
  std::map<uint64_t, Sector> saved_;
};

}  // namespace kovtest
