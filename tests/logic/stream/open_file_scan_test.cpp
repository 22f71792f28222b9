// The scan that measures a file the camera was still recording when it was
// switched off, and the patch of its totals into the catalogue.
#include <gtest/gtest.h>

#include "io/sector_walk.h"
#include "logic/stream/open_file_scan.h"
#include "tests/logic/discovery/card_fixture.h"
#include "tests/support/read_plan.h"

namespace kovtest {
namespace {

class OpenFileTest : public CardTest {
 protected:
  void expect_handle_totals(const Totals& t) { expect_totals(*h_, t); }
  void expect_totals(const kov::ScanTotals& got, const Totals& t) {
    EXPECT_EQ(got.channel_frames[0], t.frames[0]);
    EXPECT_EQ(got.channel_frames[1], t.frames[1]);
    EXPECT_EQ(got.channel_bytes[0], t.bytes[0]);
    EXPECT_EQ(got.channel_bytes[1], t.bytes[1]);
  }
  void expect_entry_counts(const std::vector<uint8_t>& e, uint16_t f0, uint16_t f1, uint32_t b0,
                           uint32_t b1) {
    EXPECT_EQ(u16_at(e, 68), f0);
    EXPECT_EQ(u16_at(e, 70), f1);
    EXPECT_EQ(u32_at(e, 100), b0);
    EXPECT_EQ(u32_at(e, 104), b1);
  }
};

kovsim::PacketRecipe packet(uint8_t channel, uint8_t kind, uint32_t size) {
  kovsim::PacketRecipe p;
  p.channel = channel;
  p.kind = kind;
  p.payload.assign(size, 0x5A);
  return p;
}

TEST_F(OpenFileTest, OpenLastFileIsMeasuredAndPatchedWithItsFrameTotalsCutTo16Bits) {
  kovsim::CardOptions o;
  o.close_chains = true;
  kovsim::CardImage& card = make_card(1, o);
  card.record_many(kovsim::kE, 2);
  // More than 65535 channel-0 frames in 40 blocks.
  const kovsim::WrittenFile& open = card.record(
      kovsim::kE,
      {.blocks = 40, .packets_per_block = 5001, .payload_bytes = 1, .zero_payload = true, .open = true});
  ASSERT_GT(open.frames[0], 65535u);
  card.record(kovsim::kR);

  ASSERT_EQ(discover(), 1);
  EXPECT_EQ(h_->scan_type, 0);
  expect_handle_totals(totals_of(open.blocks));
  EXPECT_EQ(h_->channel_frames[0], open.frames[0]);

  for (int load = 0; load < 2; ++load) {
    SCOPED_TRACE(load);
    ASSERT_EQ(KOV_Get_File_Cnt(h_, 0), 3);
    const std::vector<uint8_t> e = entry(0, 2);
    EXPECT_EQ(name_of(e), open.name);
    EXPECT_EQ(u32_at(e, 40), open.start_sector);
    expect_entry_counts(e, static_cast<uint16_t>(open.frames[0]), static_cast<uint16_t>(open.frames[1]),
                        open.bytes[0], open.bytes[1]);
  }
  // The closed files before it and the other types keep what the card says.
  expect_entry_counts(entry(0, 1), card.files(0)[1].frames[0], card.files(0)[1].frames[1],
                      card.files(0)[1].bytes[0], card.files(0)[1].bytes[1]);
  ASSERT_EQ(KOV_Get_File_Cnt(h_, 1), 1);
  const kovsim::WrittenFile& r = card.files(kovsim::kR)[0];
  expect_entry_counts(entry(1, 0), r.frames[0], r.frames[1], r.bytes[0], r.bytes[1]);
}

TEST_F(OpenFileTest, OnlyTheFirstOpenFileSinceDiscoveryIsMeasured) {
  // The camera's own layout: the newest block links to the next free
  // position, so each scan ends at a sector without a block (100 ms pause).
  kovsim::CardImage& card = make_card(1);
  const kovsim::WrittenFile& e = card.record(kovsim::kE, {.blocks = 3, .open = true});
  const kovsim::WrittenFile& p = card.record(kovsim::kP, {.blocks = 2, .open = true});
  ASSERT_EQ(discover(), 1);
  EXPECT_EQ(h_->scan_type, 0);
  expect_handle_totals(totals_of(e.blocks));
  ASSERT_EQ(KOV_Get_File_Cnt(h_, 2), 1);
  expect_entry_counts(entry(2, 0), 0, 0, 0, 0);
  ASSERT_EQ(KOV_Get_File_Cnt(h_, 0), 1);
  expect_entry_counts(entry(0, 0), static_cast<uint16_t>(e.frames[0]),
                      static_cast<uint16_t>(e.frames[1]), e.bytes[0], e.bytes[1]);
  (void)p;
}

TEST_F(OpenFileTest, ScanStopsAtTheSixtyFirstBlockLoad) {
  kovsim::CardOptions o;
  o.close_chains = true;
  kovsim::CardImage& card = make_card(1, o);
  const kovsim::WrittenFile& f = card.record(kovsim::kE, {.blocks = 70, .packets_per_block = 4, .open = true});
  ASSERT_EQ(discover(), 1);
  expect_handle_totals(totals_of(f.blocks, 0, 60));
  EXPECT_EQ(h_->scan_loads, 61);
}

// The open file's last block is made to link to the first block of an older
// recording (another magic). With blocks_loaded 0 when the scan starts, the
// first two loads never end the file.
class TagRuleTest : public OpenFileTest, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(TagRuleTest, ABlockOfAnotherRecordingEndsTheFileAfterTwoLoads) {
  const uint32_t open_blocks = GetParam();
  kovsim::CardImage& card = make_card(1);
  const kovsim::WrittenFile& older = card.record(kovsim::kE, {.blocks = 3});
  const kovsim::WrittenFile& open = card.record(kovsim::kE, {.blocks = open_blocks, .open = true});
  ASSERT_NE(older.magic, open.magic);
  card.patch_u32(open.blocks.back().sector, 12, older.blocks[0].sector);
  OwnDiscovery d;
  ASSERT_EQ(d.readers.blocks_loaded, 0);

  ASSERT_EQ(d.discover(), 1);
  ASSERT_EQ(d.summary[0].newest_sector, open.blocks.back().sector);
  Totals want = totals_of(open.blocks);
  if (open_blocks == 1) {
    // The older recording's first block is only the second load.
    Totals extra = totals_of(older.blocks, 0, 1);
    for (int c = 0; c < 2; ++c) {
      want.frames[c] += extra.frames[c];
      want.bytes[c] += extra.bytes[c];
    }
  }
  expect_totals(d.totals, want);
  EXPECT_EQ(d.scan.tag_memo, 0u);  // cleared by the rule
}

INSTANTIATE_TEST_SUITE_P(OpenBlocks, TagRuleTest, ::testing::Values(1u, 2u));

TEST_F(OpenFileTest, TagLeftByAnEarlierScanEndsTheScanAtItsFirstLoad) {
  kovsim::CardOptions o;
  o.close_chains = true;
  kovsim::CardImage& card = make_card(1, o);
  card.record(kovsim::kE, {.blocks = 2, .open = true, .magic = 0xA5A5A511});
  OwnDiscovery d;
  d.scan.tag_memo = 0xA5A5A5FE;
  d.readers.blocks_loaded = 3;
  ASSERT_EQ(d.discover(), 1);
  expect_totals(d.totals, Totals{});
  EXPECT_EQ(d.totals.scan_type, kScanTypeNone);
  EXPECT_EQ(d.scan.tag_memo, 0u);
}

TEST_F(OpenFileTest, SizeZeroPacketEndsItsBlockAndOtherChannelsAreIgnored) {
  kovsim::CardOptions o;
  o.close_chains = true;
  kovsim::CardImage& card = make_card(1, o);
  // Blocks of at most 360 data bytes (a packet is its payload and 20 bytes).
  kovsim::FileRecipe recipe{.block_data_limit = 360, .open = true};
  recipe.packets = {packet(0, 1, 100), packet(1, 1, 0),   packet(0, 1, 100),  // block 0
                  packet(1, 2, 100), packet(2, 1, 100), packet(7, 2, 100),  // block 1
                  packet(0, 2, 100), packet(0, 0, 0),   packet(1, 1, 100)};  // block 2
  const kovsim::WrittenFile& f = card.record(kovsim::kE, recipe);
  ASSERT_EQ(f.blocks.size(), 3u);
  for (const kovsim::WrittenBlock& b : f.blocks) ASSERT_EQ(b.packets.size(), 3u);

  ASSERT_EQ(discover(), 1);
  // Each block counts up to its first packet without payload.
  Totals want;
  for (const kovsim::WrittenBlock& b : f.blocks) {
    std::vector<kovsim::WrittenBlock> upto(1, b);
    upto[0].packets.clear();
    for (const kovsim::WrittenPacket& p : b.packets) {
      if (p.size == 0) break;
      upto[0].packets.push_back(p);
    }
    Totals t = totals_of(upto);
    for (int c = 0; c < 2; ++c) {
      want.frames[c] += t.frames[c];
      want.bytes[c] += t.bytes[c];
    }
  }
  expect_handle_totals(want);
  EXPECT_EQ(want.frames[0], 1u);  // the case is what it says
  EXPECT_EQ(want.bytes[1], 120u);
}

TEST_F(OpenFileTest, UnreadableChunkIsPassedOverWithTheDataLine) {
  kovsim::CardOptions o;
  o.close_chains = true;
  kovsim::CardImage& card = make_card(1, o);
  // Block 0 is one chunk; block 1 holds more than 1,536,000 bytes: two chunks.
  kovsim::FileRecipe recipe{.block_data_limit = 2 * 1000020, .open = true};
  recipe.packets = {packet(0, 1, 100), packet(1, 1, 1000000), packet(0, 1, 1000000),
                  packet(1, 2, 1000000)};
  const kovsim::WrittenFile& f = card.record(kovsim::kE, recipe);
  ASSERT_EQ(f.blocks.size(), 2u);
  ASSERT_GE(f.blocks[1].data_size, 1536000u);
  // The card ends inside block 1: its second chunk delivers nothing.
  card.truncate((uint64_t{f.blocks[1].sector} + 3000) * 512);

  ::testing::internal::CaptureStderr();
  ASSERT_EQ(discover(), 1);
  const std::string console = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(console.find(" data = " + std::to_string(f.blocks[1].data_size) + "\n"), std::string::npos)
      << console;
  expect_handle_totals(totals_of(f.blocks, 0, 1));
}

TEST_F(OpenFileTest, UnreadableHeaderEndsTheScanKeepingItsCounts) {
  kovsim::CardImage& card = make_card(1);
  const kovsim::WrittenFile& f = card.record(kovsim::kE, {.blocks = 3, .open = true});
  // Block 2's header lies past the end of the card (pause of 1000 ms).
  card.truncate(uint64_t{f.blocks[2].sector} * 512);
  KOV_DEVICE dev = KOV_Open(h_, 1);
  // Started from the file's first block directly, on a scan cursor and a
  // buffer of the test's own: the newest-block search itself would fail on
  // this card.
  std::vector<uint8_t> buffer(kov::layout::kBlockImageBytes);
  kov::ChainReaders readers;
  readers.buffer.bytes = buffer.data();
  kov::ScanCursor scan;
  kov::scan_open_file({scan, readers}, h_, static_cast<kov::platform::Device>(dev), 0, f.start_sector);
  KOV_Close(h_, dev);
  EXPECT_EQ(readers.blocks_loaded, 2) << "two blocks loaded, the third header unreadable";
  expect_handle_totals(totals_of(f.blocks, 0, 2));
  EXPECT_EQ(h_->scan_type, 0);
}

TEST_F(OpenFileTest, NoScanWithoutTheBlockImageBuffer) {
  kovsim::CardOptions o;
  o.close_chains = true;
  kovsim::CardImage& card = make_card(1, o);
  const kovsim::WrittenFile& f = card.record(kovsim::kE, {.blocks = 2, .open = true});
  auto find = [&](KOV_HANDLE h) {
    KOV_DEVICE dev = KOV_Open(h, 1);
    uint32_t first, last, newest;
    KOV_Find_Start_Stop(h, dev, 0, &first, &last, &newest);
    KOV_Close(h, dev);
    EXPECT_EQ(last, f.file_no);
  };
  find(h_);  // before initialisation
  EXPECT_EQ(h_->scan_type, kScanTypeNone);
  expect_handle_totals(Totals{});

  KOV_PB_Init(h_);
  find(h_);
  EXPECT_EQ(h_->scan_type, 0);
  expect_handle_totals(totals_of(f.blocks));

  KOV_PB_DeInit(h_);
  KOV_HANDLE other = KOV_Create();
  find(other);  // after de-initialisation
  EXPECT_EQ(other->scan_type, kScanTypeNone);
  EXPECT_EQ(other->channel_frames[0], 0u);
  KOV_Delete(other);
}

TEST_F(OpenFileTest, FreshRingChecksSlot7295) {
  // A formatted E ring: file_no 0, so the entry examined is that of number
  // 0 - 1, slot 7295. An open entry there makes the scan run from its start
  // sector: here the formatted block, which holds no packet.
  kovsim::CardImage& card = make_card(1);
  const uint32_t zero[2] = {0, 0};
  auto rec = kovsim::make_file_entry("E01_20261222_000000", card.options().ring_start[0], 30, zero, zero);
  card.write_file_entry(kovsim::kE, 7295, rec.data());
  ASSERT_EQ(discover(), 1);
  EXPECT_EQ(h_->scan_loads, 1);  // one block loaded by the scan
  EXPECT_EQ(h_->scan_type, kScanTypeNone);
}

// No packet is counted from bytes the card did not give, under either read
// plan: a packet header that would lie past them (past the block's chunks,
// or past the end of the card) ends its block, and the scan goes on at the
// block's `next`.
class ScanReadBoundTest : public OpenFileTest, public ::testing::WithParamInterface<kov::ReadPlan> {
 protected:
  UnderReadPlan plan_{GetParam()};
};

TEST_P(ScanReadBoundTest, HeaderPastTheChunkEndsTheBlockAndTheScanGoesOnAtNext) {
  kovsim::CardOptions o;
  o.close_chains = true;
  kovsim::CardImage& card = make_card(1, o);
  // Block 0: two packets whose data end at offset 1,535,953; block 1: one
  // channel-1 frame of 60 bytes.
  kovsim::FileRecipe recipe{.block_data_limit = 1535953, .open = true};
  recipe.packets = {packet(0, 1, 1000000), packet(0, 1, 535913), packet(1, 1, 60)};
  const kovsim::WrittenFile& f = card.record(kovsim::kE, recipe);
  ASSERT_EQ(f.blocks.size(), 2u);
  ASSERT_EQ(f.blocks[0].data_size, 1535953u);
  // Block 0 claims 1,535,999 bytes: one chunk, and the next packet header
  // would start at image byte 1,536,001, past the chunk's 1,536,000 bytes.
  card.patch_u32(f.blocks[0].sector, 40, 1535999);

  ASSERT_EQ(discover(), 1);
  expect_handle_totals(totals_of(f.blocks));
  EXPECT_EQ(h_->channel_frames[1], 1u);
  EXPECT_EQ(h_->channel_bytes[1], 80u);
  ASSERT_EQ(KOV_Get_File_Cnt(h_, 0), 1);
  expect_entry_counts(entry(0, 0), 2, 1, 1000020 + 535933, 80);
}

TEST_P(ScanReadBoundTest, HeaderAcrossTheEndOfTheCardIsNotCounted) {
  kovsim::CardOptions o;
  o.close_chains = true;
  kovsim::CardImage& card = make_card(1, o);
  // Five frames of 476 bytes a block: the fifth header of a block starts at
  // image byte 48 + 4 x 496 = 2032, 16 bytes before a sector boundary.
  kovsim::FileRecipe recipe{.block_data_limit = 5 * 496, .open = true};
  for (int i = 0; i < 10; ++i) recipe.packets.push_back(packet(0, 1, 476));
  const kovsim::WrittenFile& f = card.record(kovsim::kE, recipe);
  ASSERT_EQ(f.blocks.size(), 2u);
  // The card ends there: code, kind, channel and size of block 1's fifth
  // header are on it, its stamp and payload are not.
  card.truncate(uint64_t{f.blocks[1].sector} * 512 + 2048);

  ASSERT_EQ(discover(), 1);
  Totals want;
  want.frames[0] = 9;
  want.bytes[0] = 9 * 496;
  expect_handle_totals(want);
}

INSTANTIATE_TEST_SUITE_P(Plans, ScanReadBoundTest, both_read_plans(), ReadPlanName());

}  // namespace
}  // namespace kovtest
