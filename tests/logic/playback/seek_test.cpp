// Seeking to the n-th block of the file being played.
#include <gtest/gtest.h>

#include "playback_support.h"

namespace kovtest {
namespace {

using kovsim::FileRecipe;
using kovsim::WrittenFile;

constexpr uint32_t kUntouched = 0xEEEEEEEE;

class Seek : public SessionTest {
 protected:
  // File f of five blocks, then file g of three whose last block ends the chain.
  void SetUp() override {
    SessionTest::SetUp();
    kovsim::CardImage& card = make_card();
    f_ = &card.record(kovsim::kE, FileRecipe{.blocks = 5, .packets_per_block = 3});
    g_ = &card.record(kovsim::kE, FileRecipe{.blocks = 3, .packets_per_block = 2});
    card.close_chain(kovsim::kE);
    open_session();
    session_.playback_start_sector = f_->start_sector;  // as the file lookup leaves it
  }
  // A session that has delivered the file's first packet.
  void playing() {
    start(f_->start_sector);
    Frame first = read();
    ASSERT_EQ(first.status, 0);
    ASSERT_GT(first.size, 0u);
  }
  const WrittenFile* f_ = nullptr;
  const WrittenFile* g_ = nullptr;
};

// Each block of the file, and on along the chain past the file's end; past
// the chain's end the seek stays on its last block.
TEST_F(Seek, ToEveryBlockAlongTheChain) {
  std::vector<const kovsim::WrittenBlock*> chain;
  for (const auto& b : f_->blocks) chain.push_back(&b);
  for (const auto& b : g_->blocks) chain.push_back(&b);
  for (uint32_t n = 1; n <= 255; n = n < 12 ? n + 1 : n * 2 + 1) {
    const kovsim::WrittenBlock& target = *chain[std::min<size_t>(n, chain.size()) - 1];
    playing();
    uint32_t stamp = kUntouched;
    ASSERT_EQ(seek(n, 255, &stamp), 1) << n;
    EXPECT_EQ(stamp, target.packets[0].stamp) << n;
    EXPECT_EQ(session_.playback.loaded, 0) << n;
    EXPECT_EQ(session_.playback.header.own_sector, target.sector) << n;
    Frame first = read();
    expect_same_packets({first}, {&target.packets[0]}, "block " + std::to_string(n));
  }
}

// Within the file the reader goes on from the target block to the file's end.
TEST_F(Seek, PlaybackGoesOnFromTheTarget) {
  for (uint32_t n = 1; n <= f_->blocks.size(); ++n) {
    playing();
    uint32_t stamp = 0;
    ASSERT_EQ(seek(n, 255, &stamp), 1);
    int32_t status = 0;
    expect_same_packets(read_until_status(&status), packets_of(f_->blocks, n - 1),
                        "from block " + std::to_string(n));
    EXPECT_EQ(status, 2) << n;
  }
}

TEST_F(Seek, BlockZeroAndOneBothLandOnTheFirstBlock) {
  // A first packet with stamp 0: reported as 1 for n = 0, as 0 for n = 1.
  card_->patch_u32(f_->start_sector, 48 + 12, 0);
  // (Only the low bytes of the entry point's block and limit count: that
  // 256 and 257 land here too is held with the entry point's other rules.)
  struct Case {
    uint32_t n, limit, stamp;
  } cases[] = {{0, 255, 1}, {1, 255, 0}, {7, 0, 1}};
  for (const Case& c : cases) {
    playing();
    uint32_t stamp = kUntouched;
    EXPECT_EQ(seek(c.n, c.limit, &stamp), 1) << c.n << " " << c.limit;
    EXPECT_EQ(stamp, c.stamp) << c.n << " " << c.limit;
    EXPECT_EQ(session_.playback.header.own_sector, f_->start_sector);
    EXPECT_EQ(session_.playback.loaded, 0);
  }
}

TEST_F(Seek, LimitCutsTheBlockNumber) {
  playing();
  uint32_t stamp = 0;
  ASSERT_EQ(seek(5, 2, &stamp), 1);
  EXPECT_EQ(stamp, f_->blocks[1].packets[0].stamp);
  ASSERT_EQ(seek(5, 3, &stamp), 1);
  EXPECT_EQ(stamp, f_->blocks[2].packets[0].stamp);
}

// A header that does not stand where the chain leads fails the seek (n >= 1)
// and leaves the session exactly as it was; n = 0 checks nothing.
TEST_F(Seek, BrokenLinkFailsAndChangesNothing) {
  card_->patch_u32(f_->blocks[2].sector, 8, f_->blocks[2].sector + 1);
  struct Case {
    uint32_t n;
    int32_t result;
  } cases[] = {{1, 1}, {2, 1}, {3, 0}, {4, 0}, {200, 0}};
  for (const Case& c : cases) {
    playing();
    const kov::BlockHeader before = session_.playback.header;
    const uint8_t loaded = session_.playback.loaded;
    uint32_t stamp = kUntouched;
    EXPECT_EQ(seek(c.n, 255, &stamp), c.result) << c.n;
    if (c.result == 0) {
      EXPECT_EQ(stamp, kUntouched) << c.n;
      EXPECT_EQ(session_.playback.header.own_sector, before.own_sector) << c.n;
      EXPECT_EQ(session_.playback.header.magic, before.magic) << c.n;
      EXPECT_EQ(session_.playback.loaded, loaded) << c.n;
      // The session plays on where it was.
      Frame next = read();
      expect_same_packets({next}, {&f_->blocks[0].packets[1]}, "after failed seek");
    }
  }
}

TEST_F(Seek, FirstBlockWithoutLinkCheck) {
  card_->patch_u32(f_->start_sector, 8, 12345);  // own_sector names another sector
  uint32_t stamp = kUntouched;
  EXPECT_EQ(seek(1, 255, &stamp), 0);
  EXPECT_EQ(stamp, kUntouched);
  EXPECT_EQ(seek(0, 255, &stamp), 1);
  EXPECT_EQ(stamp, f_->blocks[0].packets[0].stamp);
  EXPECT_EQ(session_.playback.header.own_sector, 12345u) << "the header as read";
}

TEST_F(Seek, NothingToSeekWithoutAFileOrADevice) {
  playing();
  uint32_t stamp = kUntouched;
  session_.playback_start_sector = 0;
  EXPECT_EQ(seek(0, 255, &stamp), 0);
  EXPECT_EQ(seek(2, 255, &stamp), 0);

  // An unreadable first block: n = 0 reports done and changes nothing.
  session_.playback_start_sector = 0xFFFF0000u;
  const uint32_t position = session_.playback.header.own_sector;
  EXPECT_EQ(seek(0, 255, &stamp), 1);
  EXPECT_EQ(seek(1, 255, &stamp), 0);
  EXPECT_EQ(stamp, kUntouched);
  EXPECT_EQ(session_.playback.header.own_sector, position);
  EXPECT_EQ(session_.playback.loaded, 1);

  session_.playback_start_sector = f_->start_sector;
  deinit();
  EXPECT_EQ(seek(0, 255, &stamp), 1);
  EXPECT_EQ(seek(3, 255, &stamp), 0);
  EXPECT_EQ(stamp, kUntouched);
  EXPECT_EQ(KOV_Set_Seek_Pos(nullptr, 1, 255, &stamp), 0);
}

// After the chain has ended, a seek plays again.
TEST_F(Seek, SeekAfterTheChainsEndPlaysAgain) {
  session_.playback_start_sector = g_->start_sector;
  start(g_->start_sector);
  int32_t status = 0;
  read_until_status(&status);
  ASSERT_EQ(status, 2);
  ASSERT_EQ(read().status, 2);
  uint32_t stamp = 0;
  ASSERT_EQ(seek(2, 255, &stamp), 1);
  expect_same_packets(read_until_status(&status), packets_of(g_->blocks, 1), "blocks 2 and 3");
  EXPECT_EQ(status, 2);
}

}  // namespace
}  // namespace kovtest
