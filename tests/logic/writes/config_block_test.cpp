// The configuration block: the camera's block at 549092 is copied to 549097
// with the caller's data put in front.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <vector>

#include "logic/writes/config_block.h"
#include "records/layout.h"
#include "format_support.h"

namespace kovtest {
namespace {

using namespace kov::layout;

using Block = std::array<uint8_t, 2048>;

class ConfigBlock : public CardOpsTest {
 protected:
  // A card whose camera block carries the magic (or not) and a full data
  // area; the sectors the library writes hold other bytes beforehand.
  void prepare(bool magic = true) {
    kovsim::CardImage& card = make_card();
    for (size_t i = 0; i < camera_.size(); ++i) camera_[i] = static_cast<uint8_t>(i * 13 + 5);
    const uint32_t m = magic ? 0x0ABCDEF0u : 0x0ABCDEF1u;
    for (int i = 0; i < 4; ++i) camera_[i] = static_cast<uint8_t>(m >> (8 * i));
    camera_[4] = 77, camera_[5] = camera_[6] = camera_[7] = 0;  // the camera's length
    card.write_sector(549092, camera_.data(), camera_.size());
    for (uint32_t i = 0; i < 4; ++i) {
      Sector s = marker_sector(i + 50);
      card.write_sector(549097 + i, s.data());
    }
    ASSERT_EQ(check(), kCardDrive);
    snapshot(549092, 10);
  }
  Block written() const {
    Block b;
    for (uint32_t i = 0; i < 4; ++i) {
      Sector s = card_->read_sector(549097 + i);
      std::copy(s.begin(), s.end(), b.begin() + 512 * i);
    }
    return b;
  }
  Block camera_{};
};

TEST_F(ConfigBlock, WritesTheCallersDataOverTheCamerasBlock) {
  ASSERT_NO_FATAL_FAILURE(prepare());
  for (uint32_t length : {10u, 0u, 2040u, 1u}) {
    std::vector<char> data(length + 1);
    for (uint32_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(0xF0 ^ (i * 7 + length));
    ASSERT_EQ(KOV_SetConfig(h_, data.data(), length), 1) << length;
    Block want = camera_;
    want[4] = static_cast<uint8_t>(length), want[5] = static_cast<uint8_t>(length >> 8);
    want[6] = want[7] = 0;
    std::copy(data.begin(), data.begin() + length, want.begin() + 8);
    EXPECT_TRUE(written() == want) << length;
    // The camera's block stays as it was.
    for (uint32_t i = 0; i < 5; ++i)
      EXPECT_TRUE(card_->read_sector(549092 + i) == saved_[549092 + i]) << length;
  }
  std::vector<char> data(10, 'x');
  EXPECT_EQ(KOV_Set_Config(h_, data.data(), 10), 1);  // the second name, the same entry
  EXPECT_EQ(written()[8], 'x');
}

// Lengths beyond the 2040 data bytes the block has room for are refused
// before anything is read or written.
TEST_F(ConfigBlock, LengthsBeyondTheDataAreaAreRefused) {
  ASSERT_NO_FATAL_FAILURE(prepare());
  std::vector<char> data(5000, 'y');
  for (uint32_t length : {2041u, 2048u, 2049u, 0xFFFFFFFFu})
    EXPECT_EQ(KOV_SetConfig(h_, data.data(), length), 0) << length;
  expect_unchanged("refused lengths");
}

TEST_F(ConfigBlock, CameraBlockWithoutMagicWritesNothing) {
  ASSERT_NO_FATAL_FAILURE(prepare(false));
  char data[10] = {};
  EXPECT_EQ(KOV_SetConfig(h_, data, 10), 0);
  expect_unchanged("no magic");
}

TEST_F(ConfigBlock, NoCardOrFormattedCard) {
  ASSERT_NO_FATAL_FAILURE(prepare());
  char data[10] = {};
  // The card's identity as a format leaves it, and with no card known.
  for (uint8_t drive : {127, 0}) {
    SCOPED_TRACE(static_cast<int>(drive));
    const kov::CardIdentity card{drive, {}};
    EXPECT_EQ(kov::set_config(card, data, 10), 0);
  }
  EXPECT_EQ(KOV_SetConfig(nullptr, data, 10), 0);
  expect_unchanged("no card");
}

// A camera block that cannot be read whole: the card ends inside it.
TEST_F(ConfigBlock, ShortReadWritesNothing) {
  ASSERT_NO_FATAL_FAILURE(prepare());
  const uint64_t size = (549092ull + 3) * 512;
  card_->truncate(size);
  char data[10] = {};
  EXPECT_EQ(KOV_SetConfig(h_, data, 10), 0);
  struct stat st{};
  ASSERT_EQ(stat(card_->path().c_str(), &st), 0);
  EXPECT_EQ(static_cast<uint64_t>(st.st_size), size) << "nothing written behind the end";
}

TEST_F(ConfigBlock, FailedWriteReportsZero) {
  ASSERT_NO_FATAL_FAILURE(prepare());
  kov_set_read_only(1);
  char data[10] = {};
  EXPECT_EQ(KOV_SetConfig(h_, data, 10), 0);
  kov_set_read_only(0);
  expect_unchanged("read-only");
}

}  // namespace
}  // namespace kovtest
