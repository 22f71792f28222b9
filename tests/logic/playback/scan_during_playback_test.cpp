// A scan of an open file run by a caller's bounds search while a file is
// being played borrows the playback's block-image buffer. The frame reader
// then reloads its own block from the card before its next packet and goes
// on exactly where it was: the same packets, byte for byte, as without the
// scan, under both read plans.
#include <gtest/gtest.h>

#include "io/sector_walk.h"
#include "playback_support.h"
#include "tests/support/read_plan.h"

namespace kovtest {
namespace {

using kovsim::FileRecipe;
using kovsim::WrittenFile;

class ScanDuringPlayback : public SessionTest, public ::testing::WithParamInterface<kov::ReadPlan> {
 protected:
  UnderReadPlan plan_{GetParam()};
  kov::ScanCursor scan_;

  // Measures the open P file with a bounds search on a device and totals
  // of its own; the scan (its cursor kept from one search to the next, as
  // the library keeps it) shares the block readers, the buffer and the load
  // count, with the session.
  void scan_the_open_file() {
    KOV_HANDLE other = KOV_Create();
    KOV_DEVICE dev = KOV_Open(other, kCardDrive);
    ASSERT_NE(dev, nullptr);
    uint32_t first = 0, last = 0, newest = 0;
    kov::ScanTotals totals;
    kov::find_start_stop({rings_, {scan_, readers_}}, &totals, dev, kovsim::kP, &first, &last, &newest);
    KOV_Close(other, dev);
    EXPECT_EQ(totals.scan_type, kovsim::kP) << "the scan ran";
    KOV_Delete(other);
  }

  // Plays `f` from its start; with `scan_after` >= 0 the scan runs once
  // after that many packets. Every call's outputs are kept, up to the end.
  std::vector<Frame> play(const WrittenFile& f, int scan_after) {
    start(f.start_sector);
    std::vector<Frame> calls;
    int packets = 0;
    for (int i = 0; i < 200; ++i) {
      if (packets == scan_after) {
        scan_the_open_file();
        scan_after = -1;
      }
      calls.push_back(read());
      if (delivered(calls.back())) ++packets;
      if (calls.back().status != 0) break;
    }
    return calls;
  }
};

TEST_P(ScanDuringPlayback, FrameReaderDeliversWhatItWouldWithoutTheScan) {
  kovsim::CardOptions o;
  o.close_chains = true;
  kovsim::CardImage& card = make_card(o);
  // The file played: blocks of [40,000-byte packet, 100, 100] and a block
  // reaching into a second chunk; the open P file the scan measures has
  // other bytes in every packet.
  FileRecipe played{.block_data_limit = 40000 + 100 + 100 + 3 * 20};
  for (uint32_t b = 0; b < 3; ++b) {
    played.packets.push_back(make_packet(0, 1, 0, 10 * b + 1, 40000, 3 * b));
    played.packets.push_back(make_packet(1, 1, 0, 10 * b + 2, 100, 3 * b + 1));
    played.packets.push_back(make_packet(0, 2, 0, 10 * b + 3, 100, 3 * b + 2));
  }
  const WrittenFile& f = card.record(kovsim::kE, played);
  FileRecipe large{.block_data_limit = 1700000};
  for (uint32_t i = 0; i < 2; ++i) large.packets.push_back(make_packet(0, 1, 0, 100 + i, 800000, 50 + i));
  const WrittenFile& g = card.record(kovsim::kE, large);
  FileRecipe open{.block_data_limit = 40000 + 100 + 100 + 3 * 20, .open = true};
  for (uint32_t i = 0; i < 9; ++i) open.packets.push_back(make_packet(0, 1, 0, 500 + i, i % 3 ? 100 : 40000, 900 + i));
  card.record(kovsim::kP, open);
  ASSERT_EQ(f.blocks.size(), 3u);
  ASSERT_GE(g.blocks[0].data_size, 1536000u) << "two chunks";
  open_session();

  for (const WrittenFile* file : {&f, &g}) {
    const std::vector<Frame> alone = play(*file, -1);
    int packets = 0;
    for (const Frame& c : alone) packets += delivered(c);
    ASSERT_EQ(packets, static_cast<int>(packets_of(file->blocks).size()));
    for (int k = 0; k <= packets; ++k) {
      SCOPED_TRACE("scan after packet " + std::to_string(k) + " of " + file->name);
      const std::vector<Frame> with_scan = play(*file, k);
      ASSERT_EQ(with_scan.size(), alone.size());
      for (size_t i = 0; i < alone.size(); ++i) {
        EXPECT_EQ(with_scan[i].status, alone[i].status) << "call " << i;
        EXPECT_EQ(with_scan[i].channel, alone[i].channel) << "call " << i;
        EXPECT_EQ(with_scan[i].kind, alone[i].kind) << "call " << i;
        EXPECT_EQ(with_scan[i].size, alone[i].size) << "call " << i;
        EXPECT_EQ(with_scan[i].stamp, alone[i].stamp) << "call " << i;
        EXPECT_TRUE(with_scan[i].payload == alone[i].payload) << "call " << i;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Plans, ScanDuringPlayback, both_read_plans(), ReadPlanName());

}  // namespace
}  // namespace kovtest
