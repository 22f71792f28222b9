// The read-ahead window: how far a window may reach, and what it holds after
// a refill, over an in-memory card whose sectors each carry their number.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "io/sector_io.h"
#include "logic/stream/read_ahead.h"
#include "memcard/memory_card.h"

namespace {

using kov::kReadAheadSectors;
using kov::StreamRegion;
using kov::StreamWindow;
using kov::window_sectors;

TEST(WindowBounds, NeverPastTheRingsEndTheNextStopOrTheCapacity) {
  const uint32_t stops[] = {1000, 5000, 5000, 20000};
  const StreamRegion ring{100, 30000, nullptr, 0};
  const StreamRegion cut{100, 30000, stops, 4};
  const StreamRegion none{200, 100, nullptr, 0};  // last < first
  struct Case {
    const char* what;
    StreamRegion region;
    uint64_t from;
    uint32_t capacity;
    uint32_t expected;
  } cases[] = {
      {"the capacity inside the ring", ring, 100, kReadAheadSectors, kReadAheadSectors},
      {"up to the ring's last sector", ring, 25000, kReadAheadSectors, 5001},
      {"the ring's last sector alone", ring, 30000, kReadAheadSectors, 1},
      {"past the ring's end", ring, 30001, kReadAheadSectors, 0},
      {"before the ring", ring, 99, kReadAheadSectors, 0},
      {"far past 32 bits", ring, 0x100000000ull + 200, kReadAheadSectors, 0},
      {"cut at the next stop", cut, 900, kReadAheadSectors, 100},
      {"a stop at the start does not cut", cut, 1000, kReadAheadSectors, 4000},
      {"repeated stops", cut, 4999, kReadAheadSectors, 1},
      {"the stop after a repeated one", cut, 5000, kReadAheadSectors, kReadAheadSectors},
      {"the last stop, then the ring's end", cut, 20000, 20000, 10001},
      {"a small capacity", cut, 100, 16, 16},
      {"no region", none, 150, kReadAheadSectors, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(window_sectors(c.region, c.from, c.capacity), c.expected) << c.what;
}

// A card of 40000 sectors, each beginning with its own number.
class WindowRefill : public ::testing::Test {
 protected:
  void SetUp() override {
    kovmem::reset();
    kovmem::insert_card(1, 40000);
    for (uint32_t s = 0; s < 40000; ++s) kovmem::put_sector(1, s, &s, sizeof s);
    dev_ = kov::open_card_drive(1);
    ASSERT_NE(dev_, nullptr);
    w_.bytes = storage_.data();
  }
  void TearDown() override {
    kov::close_card_drive(dev_);
    kovmem::reset();
  }
  // Every sector the window holds is the card's sector of that number.
  void expect_holds_card() {
    for (uint32_t i = 0; i < w_.sectors; ++i) {
      uint32_t n;
      std::memcpy(&n, w_.bytes + uint64_t{i} * 512, sizeof n);
      ASSERT_EQ(n, w_.first + i) << "window sector " << i;
    }
  }
  // Any request that covers `sector` fails (and is counted).
  void bad_spot(uint64_t sector) {
    kovmem::Fault f;
    f.sector = sector;
    f.sticky = true;
    kovmem::arm_fault(f);
  }

  std::vector<uint8_t> storage_ = std::vector<uint8_t>(kov::kWindowStorageBytes);
  StreamWindow w_;
  kov::platform::Device dev_ = nullptr;
};

// Each refill is one request of 4 MiB behind what the window holds; what it
// holds moves to the front only when the storage has no room for the next
// read or for the block at the reader's sector.
TEST_F(WindowRefill, ReadsOnBehindWhatItHoldsAndMovesOnlyWhenTheStorageIsFull) {
  const StreamRegion ring{1000, 39999, nullptr, 0};
  struct Step {
    uint32_t from, room;
    uint32_t first, sectors;  // the window afterwards
  } steps[] = {
      {1000, 1, 1000, kReadAheadSectors},
      {7000, 1, 1000, 2 * kReadAheadSectors},  // read on behind 9192
      {15000, 3000, 15000, 2384 + kReadAheadSectors},  // 2384 sectors kept, moved
      // 9576 sectors held from 16000 on: moved, and read on as far as the
      // storage goes.
      {16000, 1, 16000, kov::kWindowStorageSectors},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.from);
    kovmem::reset_counters();
    ASSERT_TRUE(kov::refill_window(w_, ring, dev_, s.from, s.room));
    EXPECT_EQ(w_.first, s.first);
    EXPECT_EQ(w_.sectors, s.sectors);
    expect_holds_card();
    EXPECT_EQ(kovmem::counters().reads, 1u);
    EXPECT_LE(kovmem::counters().bytes_read, uint64_t{kReadAheadSectors} * 512);
  }
}

TEST_F(WindowRefill, NoRequestReachesPastTheRingOrTheNextStop) {
  const uint32_t stops[] = {12000};
  struct Case {
    const char* what;
    StreamRegion region;
    uint32_t from;
    uint64_t beyond;  // the first sector the window must not read
    uint32_t expected;
  } cases[] = {
      {"the ring's end", {1000, 30000, nullptr, 0}, 25000, 30001, 5001},
      {"the next file's start", {1000, 30000, stops, 1}, 9000, 12000, 3000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kovmem::clear_faults();
    bad_spot(c.beyond);
    kov::drop_window(w_);
    ASSERT_TRUE(kov::refill_window(w_, c.region, dev_, c.from, 1));
    EXPECT_EQ(w_.sectors, c.expected);
    EXPECT_EQ(kovmem::faults_fired(), 0u);
    expect_holds_card();
  }
}

TEST_F(WindowRefill, AFailedReadLeavesNoWindowAndIsNotTriedAgainInItsStretch) {
  const StreamRegion ring{1000, 39999, nullptr, 0};
  bad_spot(5000);
  EXPECT_FALSE(kov::refill_window(w_, ring, dev_, 3000, 1));
  EXPECT_EQ(w_.sectors, 0u);
  kovmem::reset_counters();
  EXPECT_FALSE(kov::refill_window(w_, ring, dev_, 3500, 1));
  EXPECT_EQ(kovmem::counters().reads, 0u);
  // Past the stretch that failed, windows open again.
  kovmem::clear_faults();
  EXPECT_TRUE(kov::refill_window(w_, ring, dev_, 3000 + kReadAheadSectors, 1));
  expect_holds_card();
}

TEST_F(WindowRefill, AShortReadLeavesNoWindow) {
  kovmem::Fault f;
  f.effect = kovmem::Effect::kShort;
  kovmem::arm_fault(f);
  EXPECT_FALSE(kov::refill_window(w_, {1000, 39999, nullptr, 0}, dev_, 1000, 1));
  EXPECT_EQ(w_.sectors, 0u);
  EXPECT_FALSE(kov::window_holds(w_, 1000, 1));
}

// The window is emptied by a write through the library and by any change of
// the card behind it between two calls; left alone, it stays.
TEST_F(WindowRefill, AChangedCardEmptiesIt) {
  const StreamRegion ring{1000, 39999, nullptr, 0};
  uint8_t zeros[512] = {};
  struct Case {
    const char* what;
    std::function<void()> change;
    bool kept;
  } cases[] = {
      {"nothing happens", [] {}, true},
      {"a write through the library", [&] { kov::write_sectors(dev_, 1001, zeros, 1); }, false},
      {"a write through the library that leaves the medium's stamp",
       [&] {
         kovmem::set_stamp_ignores_own_writes(true);
         const uint64_t stamp = kov::platform::medium_stamp(dev_);
         kov::write_sectors(dev_, 1001, zeros, 1);
         EXPECT_EQ(kov::platform::medium_stamp(dev_), stamp);
         kovmem::set_stamp_ignores_own_writes(false);
       },
       false},
      {"the image rewritten in place", [] { kovmem::put_sector(1, 39000, "x", 1); }, false},
      {"the image cut short", [] { kovmem::set_size(1, 39990); }, false},
      {"the card pulled out", [] { kovmem::eject(1); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kov::drop_window(w_);
    ASSERT_TRUE(kov::refill_window(w_, ring, dev_, 1000, 1));
    c.change();
    kov::check_window(w_, dev_);
    EXPECT_EQ(kov::window_holds(w_, 1000, kReadAheadSectors), c.kept);
  }
}

}  // namespace
