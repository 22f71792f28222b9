// The in-memory backend keeps its own promises: sparse cards, faults that hit
// exactly the request they name, counters, removal, change tracking.
#include "memcard/memory_card.h"

#include <gtest/gtest.h>

#include <cstring>

#include "api/kov_lib.h"
#include "io/platform.h"
#include "sim/card_sim.h"
#include "tests/support/temp_dir.h"

namespace {

using kov::platform::Device;
namespace pf = kov::platform;

// Gives a whole sector of one byte value, so a test can compare all 512 bytes at once or hand
// data() to the card.
kovmem::Sector filled(uint8_t v) {
  kovmem::Sector s;
  s.fill(v);
  return s;
}

class MemDevice : public ::testing::Test {
 protected:
  // Each test starts from a reset backend, so its counters and logs begin at zero. Drive 1 holds
  // 100 sectors; sectors 10 to 13 are filled with 1 to 4, and the rest were never stored and read
  // as zeros.
  void SetUp() override {
    kovmem::reset();
    kovmem::insert_card(1, 100);
    for (uint8_t s = 0; s < 4; ++s) kovmem::put_sector(1, 10 + s, filled(s + 1).data());
  }
};

TEST_F(MemDevice, ReadsStoredAndZeroSectorsAndStopsAtTheEnd) {
  Device d = pf::open_drive(1);
  ASSERT_NE(d, nullptr);
  uint8_t buf[3 * 512];
  // The 0xEE fill shows that the zeros of sector 9 are really delivered and not just left over in
  // the buffer.
  std::memset(buf, 0xEE, sizeof buf);
  // Starts one sector before the stored ones: sector 9 gives 0, sector 10 gives 1 and sector 11
  // gives 2, so one request spans unstored and stored sectors.
  EXPECT_EQ(pf::read_sectors(d, 9, buf, sizeof buf / 512), sizeof buf);
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(buf[512], 1);
  EXPECT_EQ(buf[1024], 2);
  EXPECT_EQ(pf::read_sectors(d, 99, buf, sizeof buf / 512), 512u);  // one sector left
  EXPECT_EQ(pf::read_sectors(d, 100, buf, 1), 0u);
  pf::close_drive(d);
  EXPECT_EQ(kovmem::open_handles(), 0u);
  kovmem::Counters c = kovmem::counters();
  EXPECT_EQ(c.opens, 1u);
  // The read at sector 100 delivers nothing but still counts as a request; the bytes are those
  // delivered, 1536 + 512 = 2048.
  EXPECT_EQ(c.reads, 3u);
  EXPECT_EQ(c.bytes_read, 3 * 512u + 512u);
  EXPECT_EQ(c.closes, 1u);
}

TEST_F(MemDevice, DrivesWithoutACardAndNegativeNumbersDoNotOpen) {
  EXPECT_EQ(pf::open_drive(2), nullptr);
  // This drive does hold a card, so the refusal below can come only from its number. It counts as
  // a failed open just like the empty drive 2.
  kovmem::insert_card(200, 10);
  EXPECT_EQ(pf::open_drive(200), nullptr);
  EXPECT_EQ(kovmem::counters().failed_opens, 2u);
}

// KOV_Read and KOV_Write address sector (high << 32 | low): on a card of
// more than 2^32 sectors the high half reaches past sector 2^32, and the
// low half alone stays below it. (In memory, so that no file system has to
// hold a sparse file of 2 TiB.)
TEST(MemDeviceEntryPoints, HighHalfOfTheSectorAddressReachesPast2To32) {
  kovmem::reset();
  const uint64_t high = uint64_t{1} << 32;
  kovmem::insert_card(1, high + 4);
  // Sectors 2^32 + 1 and 1 share the low half 1 but hold different bytes, so a lost high half
  // would show as 0x11 in place of 0xC3.
  kovmem::put_sector(1, high + 1, filled(0xC3).data());
  kovmem::put_sector(1, 1, filled(0x11).data());
  KOV_HANDLE h = KOV_Create();
  KOV_DEVICE dev = KOV_Open(h, 1);
  ASSERT_NE(dev, nullptr);

  struct Case {
    // The low half comes first, as in the KOV_Read arguments: {3, 1} is sector 2^32 + 3, the
    // card's last one, never stored and therefore zero.
    uint32_t low, high;
    uint8_t fill;
  } reads[] = {{1, 1, 0xC3}, {1, 0, 0x11}, {3, 1, 0x00}};
  for (const Case& c : reads) {
    SCOPED_TRACE(testing::Message() << c.high << ":" << c.low);
    kovmem::Sector got = filled(0xEE);
    EXPECT_EQ(KOV_Read(h, dev, c.low, c.high, got.data(), 1), 512u);
    EXPECT_EQ(got, filled(c.fill));
  }
  kovmem::Sector data = filled(0x3C);
  EXPECT_EQ(KOV_Write(h, dev, 2, 1, data.data(), 1), 512u);
  EXPECT_EQ(kovmem::get_sector(1, high + 2), data);
  // Sector 2 has the same low half as the written one and must stay untouched.
  EXPECT_EQ(kovmem::get_sector(1, 2), filled(0));
  ASSERT_EQ(kovmem::write_log().size(), 1u);
  EXPECT_EQ(kovmem::write_log()[0].first_sector, high + 2);
  // Past the card's end, whichever half says so.
  EXPECT_EQ(KOV_Read(h, dev, 4, 1, data.data(), 1), 0u);
  KOV_Close(h, dev);
  KOV_Delete(h);
}

TEST_F(MemDevice, FaultsHitTheNamedRequestOnly) {
  struct Case {
    kovmem::Fault fault;
    uint32_t expect_second;  // bytes of the second of three 2-sector reads
    uint8_t expect_byte0;    // first byte delivered by it
  };
  // The default effect delivers nothing and leaves the buffer alone. kShort delivers the first of
  // the two sectors, and kCorrupt delivers both with the first byte changed from 1 to 0xFE.
  const Case cases[] = {
      {{.op = kovmem::Op::kRead, .nth = 2}, 0, 0xEE},
      {{.op = kovmem::Op::kRead, .nth = 2, .effect = kovmem::Effect::kShort}, 512, 1},
      {{.op = kovmem::Op::kRead, .nth = 2, .effect = kovmem::Effect::kCorrupt}, 1024, 0xFE},
  };
  for (const Case& c : cases) {
    Device d = pf::open_drive(1);
    // The nth request is counted afresh for each case: three reads have already gone by when the
    // second case arms its fault, yet again its own second read is hit.
    kovmem::clear_faults();
    kovmem::arm_fault(c.fault);
    uint8_t buf[1024];
    EXPECT_EQ(pf::read_sectors(d, 10, buf, sizeof buf / 512), 1024u);
    std::memset(buf, 0xEE, sizeof buf);
    EXPECT_EQ(pf::read_sectors(d, 10, buf, sizeof buf / 512), c.expect_second);
    EXPECT_EQ(buf[0], c.expect_byte0);
    // The last byte belongs to sector 11, which holds 2. It arrives only when both sectors are
    // delivered; after a failed or short read the 0xEE must still stand there.
    EXPECT_EQ(buf[1023], c.expect_second == 1024 ? 2 : 0xEE);
    EXPECT_EQ(pf::read_sectors(d, 10, buf, sizeof buf / 512), 1024u);
    pf::close_drive(d);
  }
  // One fault fired per case; clear_faults drops armed faults but keeps this total.
  EXPECT_EQ(kovmem::faults_fired(), 3u);
}

TEST_F(MemDevice, StickyFaultsAndOpenFaults) {
  kovmem::arm_fault({.op = kovmem::Op::kOpen, .nth = 2});
  Device a = pf::open_drive(1);
  EXPECT_EQ(pf::open_drive(1), nullptr);
  // A sticky fault goes on failing from the nth request onwards, so the third write fails as well
  // as the second.
  kovmem::arm_fault({.op = kovmem::Op::kWrite, .nth = 2, .sticky = true});
  uint8_t buf[512] = {7};
  EXPECT_EQ(pf::write_sectors(a, 0, buf, 1), 512u);
  EXPECT_EQ(pf::write_sectors(a, 1, buf, 1), 0u);
  EXPECT_EQ(pf::write_sectors(a, 2, buf, 1), 0u);
  pf::close_drive(a);
  // Writes that failed leave no entry in the log.
  ASSERT_EQ(kovmem::write_log().size(), 1u);
  EXPECT_EQ(kovmem::write_log()[0].first_sector, 0u);
}

TEST_F(MemDevice, RemovalKillsOpenHandlesWhileInPlaceChangesAreSeen) {
  Device d = pf::open_drive(1);
  uint8_t buf[512];
  // Changed after the drive was opened: the open handle must deliver the new 9, not the 1 stored
  // by SetUp.
  kovmem::put_sector(1, 10, filled(9).data());
  ASSERT_EQ(pf::read_sectors(d, 10, buf, 1), 512u);
  EXPECT_EQ(buf[0], 9);
  // Only sectors 0 to 9 remain, so sector 10, readable a moment ago, now lies past the end.
  kovmem::set_size(1, 10);
  EXPECT_EQ(pf::read_sectors(d, 10, buf, 1), 0u);
  kovmem::eject(1);
  // The same drive number and size again: a handle belongs to the card it was opened on, not to
  // the drive.
  kovmem::insert_card(1, 100);
  EXPECT_EQ(pf::read_sectors(d, 0, buf, 1), 0u);  // the old handle stays dead
  Device e = pf::open_drive(1);
  EXPECT_EQ(pf::read_sectors(e, 0, buf, 1), 512u);
  pf::close_drive(d);
  pf::close_drive(e);
}

TEST_F(MemDevice, ChangedSectorsAndWriteLog) {
  kovmem::Snapshot before = kovmem::snapshot(1);
  Device d = pf::open_drive(1);
  uint8_t zeros[1024] = {};
  uint8_t same[512];
  // Sector 13 already holds 4 from SetUp, so writing this changes nothing.
  std::memcpy(same, filled(4).data(), 512);
  pf::write_sectors(d, 10, zeros, sizeof zeros / 512);  // sectors 10, 11 become zero
  pf::write_sectors(d, 13, same, 1);                     // written but unchanged
  uint8_t one[512] = {1};
  pf::write_sectors(d, 50, one, 1);
  pf::close_drive(d);
  // The comparison goes by content, so sector 13 is missing here although the log below counts its
  // write among the three requests.
  EXPECT_EQ(kovmem::changed_sectors(1, before), (std::vector<uint64_t>{10, 11, 50}));
  ASSERT_EQ(kovmem::write_log().size(), 3u);
  EXPECT_EQ(kovmem::write_log()[0].sector_count, 2u);
  EXPECT_EQ(kovmem::counters().bytes_written, 2048u);
}

TEST_F(MemDevice, SleepsAreCountedNotSlept) {
  pf::sleep_ms(1000);
  pf::sleep_ms(100);
  pf::console_line(" data = 1\n");
  EXPECT_EQ(kovmem::counters().sleeps, 2u);
  // The requested times add up, 1000 + 100, without the test having to wait for them.
  EXPECT_EQ(kovmem::counters().slept_ms, 1100u);
  ASSERT_EQ(kovmem::console_lines().size(), 1u);
  EXPECT_EQ(kovmem::console_lines()[0], " data = 1\n");
}

TEST_F(MemDevice, RequestBudgetThrowsAtTheFirstRequestBeyondIt) {
  Device d = pf::open_drive(1);
  uint8_t buf[1024];
  // Two requests are allowed; the third throws.
  kovmem::set_request_budget(2);
  EXPECT_EQ(pf::read_sectors(d, 0, buf, 1), 512u);
  EXPECT_EQ(pf::read_sectors(d, 0, buf, 1), 512u);
  EXPECT_THROW(pf::read_sectors(d, 0, buf, 1), kovmem::RequestBudgetExceeded);
  EXPECT_EQ(pf::read_sectors(d, 0, buf, 1), 512u);  // one throw, then no bound
  // With 0 as the first argument only the bytes are bounded: 1024 may be used up exactly, and the
  // next 512 throw.
  kovmem::set_request_budget(0, 1024);
  EXPECT_EQ(pf::read_sectors(d, 0, buf, 2), 1024u);
  EXPECT_THROW(pf::read_sectors(d, 0, buf, 1), kovmem::RequestBudgetExceeded);
  pf::close_drive(d);
}

TEST(MemDeviceImage, SimulatorCardLoadsSparselyAndSavesBack) {
  kovtest::TempDir dir;
  kovsim::CardImage card(dir.file("card.img"));
  card.record(kovsim::kE);
  // The drive is mapped by path below, so the recording has to be in the file first.
  card.flush();
  kovmem::reset();
  ASSERT_TRUE(pf::map_drive(3, card.path().c_str()));
  EXPECT_EQ(kovmem::get_sector(3, 480000), card.read_sector(480000));
  const kovsim::WrittenBlock& b = card.files(kovsim::kE).back().blocks[0];
  EXPECT_EQ(kovmem::get_sector(3, b.sector), card.read_sector(b.sector));
  // Only a few sectors are held, though the card reaches at least to sector 480000.
  EXPECT_LT(kovmem::snapshot(3).size(), 200u);
  ASSERT_TRUE(kovmem::save_image(3, dir.file("copy.img")));
  ASSERT_TRUE(kovmem::load_image(4, dir.file("copy.img")));
  EXPECT_EQ(kovmem::snapshot(4), kovmem::snapshot(3));
  // The size is compared on its own because a sparse snapshot does not show how far the card
  // extends.
  EXPECT_EQ(kovmem::size_sectors(4), kovmem::size_sectors(3));
}

}  // namespace
