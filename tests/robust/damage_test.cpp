// Damaged or crafted cards: a looping chain, index hints outside the
// partition, block sizes beyond the buffer, packets beyond the bytes read,
// huge file numbers and file-number ranges of four billion, a ring start
// that cannot be read. Every call ends after a bounded number of device
// requests with a defined result.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "logic/playback/session.h"
#include "tests/robust/robust_fixture.h"
#include "tests/support/library_at_load.h"

namespace kovrobust {
namespace {

constexpr uint32_t kE = 0;
// A bound on the requests of one discovery on the 10000-sector rings: each
// of the walks of one type reads at most one sector per partition sector.
constexpr uint64_t kDiscoveryReadBound = 4 * (3000 + 3 * kRingSectors) + 100;

class Damage : public CardFixture {};

// ---- a chain that comes back to an earlier block -----------------------------

class LoopingChain : public CardFixture {
 protected:
  static constexpr uint32_t kA = 550100, kB = 550200, kMagic = 0xA5A5A501u;

  // Blocks A -> B -> A of file 1, two kind-1 packets of channel 0 each, and
  // the index pointing at A. `open` makes file 1 the open file.
  void build(bool open) {
    card->flush();
    insert();
    for (uint32_t s : {kA, kB}) {
      kov::BlockHeader b;
      b.magic = kMagic;
      b.own_sector = s;
      b.next = s == kA ? kB : kA;
      b.file_no = 1;
      b.data_size = 2 * (20 + 100);
      put_header(b);
      for (uint32_t p = 0; p < 2; ++p) {
        uint8_t ph[20] = {};
        kov::encode_packet_header({kPacketCode, 1, 0, 0, 100, 10 + p}, ph);
        kovmem::put_bytes(1, uint64_t{s} * 512 + 48 + 120 * p, ph, sizeof ph);
      }
    }
    put_index(kE, 0, kA, kMagic, 1);
    const uint32_t frames[2] = {open ? 0u : 7u, 0};
    const uint32_t bytes[2] = {open ? 0u : 700u, 0};
    auto entry = kovsim::make_file_entry(kovsim::default_file_name(kE, 1), kA, 30, frames, bytes);
    kovmem::put_sector(1, file_table_first_sector(kE), entry.data(), entry.size());
  }
};

TEST_F(LoopingChain, DiscoveryEnds) {
  build(false);
  ASSERT_EQ(check(), 1);
  EXPECT_LE(reads(), kDiscoveryReadBound);
  const Bounds b = bounds(kE);
  EXPECT_EQ(b.last, 1u);
  EXPECT_TRUE(b.newest == kA || b.newest == kB) << b.newest;
  EXPECT_EQ(KOV_Get_File_Cnt(h, kE), 1);
}

TEST_F(LoopingChain, OpenFileScanStopsAtSixtyBlockLoads) {
  build(true);
  ASSERT_EQ(check(), 1);
  EXPECT_LE(reads(), kDiscoveryReadBound + 61 * 2);
  ASSERT_EQ(KOV_Get_File_Cnt(h, kE), 1);
  uint8_t record[KOV_FILE_ENTRY_BYTES];
  KOV_Get_File_Index_Info(h, kE, 0, 0, record);
  // 60 blocks of two kind-1 packets of 100 bytes each.
  EXPECT_EQ(kov::load_u16(record + kFeFrameCountOffset), 120);
  EXPECT_EQ(kov::load_u32(record + kFeByteCountOffset), 120u * 120u);
}

TEST_F(LoopingChain, PlaybackPlaysOnOneBlockPerCallAndSeekFollowsTheLoop) {
  build(false);
  ASSERT_EQ(check(), 1);
  ASSERT_EQ(KOV_Get_File_Cnt(h, kE), 1);
  ASSERT_EQ(KOV_Get_PB_Pos(h, kE, kovsim::default_file_name(kE, 1).c_str()), kA);
  KOV_PB_Start(h, 0, 0, kA);
  // Same magic all round: the recording never ends, but every call delivers
  // a packet and costs at most one block load (a header and one chunk).
  for (int i = 0; i < 1200; ++i) {
    const uint64_t before = reads();
    Frame f = frame();
    ASSERT_EQ(f.status, 0);
    ASSERT_EQ(f.size, 100u);
    ASSERT_EQ(f.stamp, 10u + i % 2);
    ASSERT_LE(reads() - before, 2u);
  }
  uint32_t stamp = 0;
  const uint64_t before = reads();
  EXPECT_EQ(KOV_Set_Seek_Pos(h, 255, 255, &stamp), 1);
  EXPECT_LE(reads() - before, 256u);
  EXPECT_EQ(stamp, 10u);
}

// ---- index hints outside the partition ---------------------------------------

TEST_F(Damage, IndexHintOutsideThePartitionStillFindsTheNewestBlock) {
  card->record(kE, small_file());
  card->record(kE, small_file());
  const kovsim::WrittenBlock newest = *card->newest_block(kE);
  insert();
  const uint32_t hints[] = {0xFFFFFFF0u, kRingStart[0] + kRingSectors, 100u, kRingStart[0] - 1};
  for (uint32_t hint : hints) {
    SCOPED_TRACE(hint);
    for (uint32_t i = 0; i < 4; ++i) kovmem::put_sector(1, index_area_first_sector(kE) + i, kovmem::Sector{}.data());
    put_index(kE, 0, hint, newest.magic, 1);
    KOV_DEVICE dev = KOV_Open(h, 1);
    kovmem::reset_counters();
    uint32_t first = 9, last = 9, sector = 9;
    KOV_PB_Init(h);
    KOV_Find_Start_Stop(h, dev, kE, &first, &last, &sector);
    KOV_Close(h, dev);
    EXPECT_LE(reads(), 3000u + 3 * kRingSectors);
    EXPECT_EQ(sector, newest.sector);
    EXPECT_EQ(last, newest.file_no);
    EXPECT_EQ(first, 0u);
  }
}

// ---- blocks larger than the buffer, packets beyond the bytes read -------------

TEST_F(Damage, BlockTooLargeForTheBufferIsPassedOver) {
  const kovsim::WrittenFile& f = card->record(kE, small_file());
  card->record(kE, small_file());
  insert();
  for (uint32_t data_size : {3072000u, 4194304u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(data_size);
    patch_u32(f.blocks[0].sector, kBhDataSizeOffset, data_size);
    ASSERT_EQ(check(), 1);
    KOV_PB_Start(h, 0, 0, f.start_sector);
    Frame skipped = frame();
    EXPECT_EQ(skipped.status, 0);
    EXPECT_EQ(skipped.size, 0u);
    // Playback goes on with the next block, packet for packet.
    for (const kovsim::WrittenPacket& p : f.blocks[1].packets) {
      Frame got = frame();
      ASSERT_EQ(got.status, 0);
      EXPECT_EQ(got.size, p.size);
      EXPECT_EQ(got.stamp, p.stamp);
      EXPECT_EQ(0, std::memcmp(payload.data(), p.payload.data(), p.size));
    }
  }
}

TEST_F(Damage, PacketsBeyondTheBytesReadAreNotDelivered) {
  const kovsim::WrittenFile& f = card->record(kE, small_file(2));
  insert();
  const kovsim::WrittenBlock& last = f.blocks[1];
  // The card ends two sectors into the last block.
  const uint32_t bytes_left = 2 * 512;
  kovmem::set_size(1, last.sector + 2);
  ASSERT_EQ(check(), 1);
  // The forward walk cannot read the sector the newest block links to: the
  // search fails on a read, and the type counts as empty.
  EXPECT_EQ(bounds(kE).last, 0u);
  EXPECT_EQ(KOV_Get_File_Cnt(h, kE), 0);
  KOV_PB_Start(h, 0, 0, f.start_sector);
  for (const kovsim::WrittenPacket& p : f.blocks[0].packets) {
    Frame got = frame();
    ASSERT_EQ(got.status, 0);
    ASSERT_EQ(got.stamp, p.stamp);
  }
  for (const kovsim::WrittenPacket& p : last.packets) {
    Frame got = frame();
    ASSERT_EQ(got.status, 0);
    if (48 + p.offset + 20 + p.size <= bytes_left) {
      EXPECT_EQ(got.size, p.size);
      EXPECT_EQ(got.stamp, p.stamp);
    } else {
      EXPECT_EQ(got.size, 0u) << "this packet lies beyond the bytes read: the block ends here";
      break;
    }
  }
  Frame end = frame();
  EXPECT_EQ(end.status, 3);  // the next block would lie beyond the card
}

TEST_F(Damage, PacketSizesBeyondTheLimitFinishTheBlock) {
  const kovsim::WrittenFile& f = card->record(kE, small_file());
  card->record(kE, small_file());
  insert();
  const kovsim::WrittenBlock& b = f.blocks[0];
  for (uint32_t size : {1048577u, 0x7FFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFECu}) {
    SCOPED_TRACE(size);
    kovmem::put_sector(1, b.sector, card->read_sector(b.sector).data());
    patch_u32(b.sector, 48 + b.packets[1].offset + kPhSizeOffset, size);
    ASSERT_EQ(check(), 1);
    KOV_PB_Start(h, 0, 0, f.start_sector);
    EXPECT_EQ(frame().size, b.packets[0].size);
    Frame bad = frame();
    EXPECT_EQ(bad.status, 0);
    EXPECT_EQ(bad.size, 0u);
    Frame next = frame();  // the next block's first packet
    EXPECT_EQ(next.status, 0);
    EXPECT_EQ(next.stamp, f.blocks[1].packets[0].stamp);
  }
}

// ---- huge file numbers and ranges ---------------------------------------------

// Newest block with `newest_no`; when `oldest_no` is given the ring is marked
// wrapped and the block at the ring's start (the oldest, as the look-ahead
// falls past the ring's end) carries it.
struct RangeCase {
  uint32_t newest_no;
  bool wrapped;
  uint32_t oldest_no;
  uint32_t first_file;  // as discovery must give them
  uint32_t last_file;
};

TEST_F(Damage, HugeFileNumbersAndRangesOfFourBillion) {
  const kovsim::WrittenFile& f1 = card->record(kE, small_file());
  card->record(kE, small_file());
  const kovsim::WrittenBlock newest = *card->newest_block(kE);
  insert();
  const kovmem::Snapshot pristine = kovmem::snapshot(1);
  const uint64_t size = kovmem::size_sectors(1);
  const RangeCase cases[] = {
      {0xFFFFFFFFu, false, 0, 0, 0xFFFFFFFFu},             // 4,294,967,295 numbers
      {0xFFFFFFFFu, true, 0xFFFFFFFFu, 0, 0xFFFFFFFFu},    // oldest + 1 wraps to 0
      {2, true, 0xFFFFFFFEu, 0xFFFFFFFFu, 2},              // first above last
      {0xFFFFFFFFu, true, 1, 2, 0xFFFFFFFFu},
  };
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.newest_no) + " " + std::to_string(c.oldest_no));
    // Each case from a freshly loaded library and the undamaged card.
    kovtest::put_library_at_load();
    drive_byte = 0;
    kovmem::insert_card(1, size);
    kovmem::replace_contents(1, pristine);
    patch_u32(newest.sector, kBhFileNoOffset, c.newest_no);
    if (c.wrapped) {
      kovmem::Sector s = kovmem::get_sector(1, newest.sector);
      s[kBhWrappedOffset] = 1;
      kovmem::put_sector(1, newest.sector, s.data());
      patch_u32(f1.blocks[0].sector, kBhFileNoOffset, c.oldest_no);
    }
    kovmem::reset_counters();
    ASSERT_EQ(check(), 1);
    EXPECT_LE(reads(), kDiscoveryReadBound);
    const Bounds b = bounds(kE);
    EXPECT_EQ(b.first, c.first_file);
    EXPECT_EQ(b.last, c.last_file);

    kovmem::reset_counters();
    const int32_t n = KOV_Get_File_Cnt(h, kE);
    EXPECT_GE(n, 0);
    EXPECT_LE(n, 5000);
    EXPECT_LE(reads(), 10000u) << "a load reads at most the table's 10000 slots";

    kovmem::reset_counters();
    uint8_t record[KOV_FILE_ENTRY_BYTES] = {};
    EXPECT_EQ(KOV_Get_File_Info(h, kE, "no such file", record), 1);
    EXPECT_LE(reads(), 10001u) << "a lookup examines at most the table's 10000 slots";
  }
}

// ---- the ring's start cannot be read ------------------------------------------

// On a wrapped ring whose look-ahead runs past the end, the oldest file is
// taken from the block at the ring's start. When that sector cannot be read
// the bounds search ends there: first_file is not written and the recording
// still open is not measured (its entry keeps the card's zero counts).
class UnreadableRingStart : public CardFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(UnreadableRingStart, LeavesTheOpenFileUnmeasured) {
  const bool unreadable = GetParam();
  while (!card->ring_wrapped(kE)) card->record(kE, small_file());
  card->record_many(kE, 2, small_file());
  const kovsim::WrittenFile& open = card->record(kE, {.blocks = 3, .packets_per_block = 4,
                                                      .payload_bytes = 300, .open = true});
  ASSERT_NE(open.start_sector, kRingStart[kE]);
  ASSERT_GT(open.bytes[0], 0u);
  insert();
  if (unreadable)
    kovmem::arm_fault({.op = kovmem::Op::kRead, .sticky = true, .sector = kRingStart[kE]});
  ASSERT_EQ(check(), 1);
  const int32_t n = KOV_Get_File_Cnt(h, kE);
  ASSERT_GT(n, 0);
  uint8_t record[KOV_FILE_ENTRY_BYTES];
  ASSERT_EQ(KOV_Get_File_Index_Info(h, kE, 0, n - 1, record), 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(record)), open.name);
  EXPECT_EQ(kov::load_u32(record + kFeByteCountOffset), unreadable ? 0u : open.bytes[0]);
  EXPECT_EQ(kov::load_u16(record + kFeFrameCountOffset), unreadable ? 0u : open.frames[0]);
  EXPECT_EQ(kovmem::faults_fired() > 0, unreadable);
}

INSTANTIATE_TEST_SUITE_P(Start, UnreadableRingStart, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Unreadable" : "Readable"); });

}  // namespace
}  // namespace kovrobust
