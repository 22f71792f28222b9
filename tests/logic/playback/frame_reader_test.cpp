// Playing recorded files: every packet comes out once, in order, exactly as
// the camera wrote it, and the reader reports where the recording ends.
#include <gtest/gtest.h>

#include "playback_support.h"

namespace kovtest {
namespace {

using kovsim::FileRecipe;
using kovsim::WrittenFile;

class FrameReader : public SessionTest {
 protected:
  // Plays `f` from its first block until a status other than 0.
  std::vector<Frame> play(const WrittenFile& f, int32_t* status) {
    start(f.start_sector);
    return read_until_status(status);
  }
};

// Files of every type with generated and explicit packets: all channels and
// kinds the reader accepts, sub-kinds it passes on untested. Each closed file
// ends where the next recording's block is loaded; the open last file ends
// where nothing has been written yet.
TEST_F(FrameReader, EveryPacketOfEveryFileOnceInOrder) {
  kovsim::CardImage& card = make_card();
  for (uint32_t type : {kovsim::kE, kovsim::kR, kovsim::kP, kovsim::kM}) {
    card.record(type, FileRecipe{.blocks = 2, .packets_per_block = 5, .payload_bytes = 900});
    FileRecipe mixed;
    uint32_t n = 0;
    for (uint8_t kind = 0; kind <= 6; ++kind)
      for (uint8_t channel = 0; channel <= 8; ++channel, ++n)
        mixed.packets.push_back(make_packet(channel, kind, static_cast<uint8_t>(n * 37), 1000 + n,
                                            1 + (n * 311) % 5000, type * 1000 + n));
    mixed.block_data_limit = 40000;
    card.record(type, mixed);
    card.record(type, FileRecipe{.blocks = 3, .packets_per_block = 1, .payload_bytes = 1});
    card.record(type, FileRecipe{.blocks = 4, .open = true});
  }
  open_session();

  for (uint32_t type : {kovsim::kE, kovsim::kR, kovsim::kP, kovsim::kM}) {
    const auto& files = card.files(type);
    ASSERT_GE(files[1].blocks.size(), 3u);  // the mixed file spans blocks
    for (size_t i = 0; i < files.size(); ++i) {
      const std::string what = "type " + std::to_string(type) + " file " + std::to_string(i);
      int32_t status = 0;
      std::vector<Frame> got = play(files[i], &status);
      expect_same_packets(got, packets_of(files[i].blocks), what);
      const bool last = i + 1 == files.size();
      // After the open last file the chain leads where the camera would
      // write next: no block header there.
      EXPECT_EQ(status, last ? 3 : 2) << what;
      expect_failure_report(last_);
      EXPECT_EQ(last_.stamp, 0xEEEEEEEEu) << "the failure report writes no stamp";
    }
  }
}

// Blocks larger than one chunk of 3000 sectors: packets in the second chunk
// and one packet that straddles the two chunks; payloads of the largest size.
TEST_F(FrameReader, BlocksSpanningTwoChunks) {
  kovsim::CardImage& card = make_card();
  FileRecipe big;
  big.block_data_limit = 3000000;
  for (uint32_t block = 0; block < 3; ++block) {
    const uint32_t n = 3 * block;
    big.packets.push_back(make_packet(0, 1, 0, n + 1, 1048576, n + 1));
    big.packets.push_back(make_packet(1, 1, 0, n + 2, 700000, n + 2));   // straddles byte 1,536,000
    big.packets.push_back(make_packet(0, 2, 9, n + 3, 1048576, n + 3));  // ends in chunk 2
  }
  const WrittenFile& f = card.record(kovsim::kE, big);
  card.record(kovsim::kE);
  ASSERT_EQ(f.blocks.size(), 3u);
  for (const auto& b : f.blocks) ASSERT_GT(b.data_size, 1536000u);
  open_session();

  int32_t status = 0;
  std::vector<Frame> got = play(f, &status);
  expect_same_packets(got, packets_of(f.blocks), "big blocks");
  EXPECT_EQ(status, 2);
}

// A ring small enough to wrap: files whose chain runs from the ring's end
// back to its start play through, and the newest file ends at the old data
// in front of the write position.
TEST_F(FrameReader, WrappedRing) {
  kovsim::CardOptions options;
  options.ring_end[0] = options.ring_start[0] + 120;
  kovsim::CardImage& card = make_card(options);
  card.record_many(kovsim::kE, 12, FileRecipe{.blocks = 3, .packets_per_block = 4, .payload_bytes = 1000});
  ASSERT_TRUE(card.ring_wrapped(kovsim::kE));
  open_session();

  const auto surviving = card.surviving_files(kovsim::kE);
  ASSERT_GE(surviving.size(), 2u);
  bool crossed_the_end = false;
  for (const WrittenFile* f : surviving) {
    for (const auto& b : f->blocks) crossed_the_end |= b.next < b.sector;
    int32_t status = 0;
    std::vector<Frame> got = play(*f, &status);
    expect_same_packets(got, packets_of(f->blocks), "file " + std::to_string(f->file_no));
    if (f != surviving.back()) EXPECT_EQ(status, 2) << f->file_no;
    else EXPECT_TRUE(status == 2 || status == 3) << status;
  }
  EXPECT_TRUE(crossed_the_end) << "no surviving file wraps; choose other sizes";
}

// A chain that ends at a block linking to itself: its packets come out once,
// then every call reports the end until the next start.
TEST_F(FrameReader, ClosedChainEndsOnceItsLastBlockIsUsedUp) {
  kovsim::CardImage& card = make_card();
  const WrittenFile& f = card.record(kovsim::kR, FileRecipe{.blocks = 3, .open = true});
  card.close_chain(kovsim::kR);
  ASSERT_EQ(f.blocks.back().next, f.blocks.back().sector);
  open_session();

  for (int round = 0; round < 2; ++round) {
    int32_t status = 0;
    std::vector<Frame> got = play(f, &status);
    expect_same_packets(got, packets_of(f.blocks), "round " + std::to_string(round));
    EXPECT_EQ(status, 2);
    expect_failure_report(last_);
    for (int i = 0; i < 3; ++i) {
      Frame again = read();
      EXPECT_EQ(again.status, 2);
      expect_failure_report(again);
    }
  }
}

// A freshly formatted ring: one empty block that names itself. One step
// without a packet, then the end.
TEST_F(FrameReader, FormattedRingHoldsNothingToPlay) {
  kovsim::CardImage& card = make_card();
  open_session();
  start(card.options().ring_start[kovsim::kM]);
  testing::internal::CaptureStderr();
  Frame first = read();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), " tmp_stream.code = 0 \n");
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(first.size, 0u);
  EXPECT_EQ(read().status, 2);
  EXPECT_EQ(read().status, 2);
}

}  // namespace
}  // namespace kovtest
