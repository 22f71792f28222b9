// Playing the newest recording on the card to its end: behind its last
// block the camera has written nothing yet (a fresh ring) or only older
// data, so the reader's windows stop at the write position instead of
// reading on towards the ring's end. Under the plan of runs the playback
// reads the recording's own sectors and, at the write position, the
// header sector a call looks at.
#include <gtest/gtest.h>

#include <string>

#include "io/sector_walk.h"
#include "tests/robust/robust_fixture.h"
#include "tests/support/read_plan.h"

namespace kovrobust {
namespace {

struct NewestCase {
  const char* name;
  uint32_t payload_bytes;  // per packet, three packets a block
  uint32_t blocks;
  bool open;  // the camera was still recording it
};

class PlayingTheNewest : public CardFixture, public ::testing::WithParamInterface<NewestCase> {};

TEST_P(PlayingTheNewest, ReadsNothingPastTheWritePosition) {
  const NewestCase& c = GetParam();
  kovtest::UnderReadPlan under(kov::ReadPlan::kRuns);
  card->record(kovsim::kE, small_file());
  const kovsim::WrittenFile& f =
      card->record(kovsim::kE, zero_filled_file(c.blocks, c.payload_bytes, c.open));
  uint64_t sectors = 0;
  for (const kovsim::WrittenBlock& b : f.blocks) sectors += b.sectors;
  // The ring has room behind the recording that a window could read.
  ASSERT_GT(uint64_t{kRingStart[0]} + kRingSectors, f.start_sector + sectors + 1000);
  insert();
  ASSERT_EQ(check(), 1);
  ASSERT_GT(KOV_Get_File_Cnt(h, 0), 0);
  KOV_PB_Init(h);
  kovmem::reset_counters();
  KOV_PB_Start(h, 0, 0, f.start_sector);
  int delivered = 0;
  Frame last;
  for (int i = 0; i < 100 && (last = frame()).status == 0; ++i) delivered += last.size > 0;
  ASSERT_EQ(delivered, static_cast<int>(3 * c.blocks));
  ASSERT_EQ(last.status, 3) << "no block where the chain leads";
  EXPECT_LE(kovmem::counters().bytes_read, (sectors + 2) * kSectorBytes);
}

const NewestCase kNewest[] = {
    {"small_blocks", 300, 3, false},
    {"small_blocks_open", 300, 3, true},
    {"one_chunk_blocks", 300000, 3, false},
    {"two_chunk_blocks_open", 520000, 2, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, PlayingTheNewest, ::testing::ValuesIn(kNewest),
                         [](const ::testing::TestParamInfo<NewestCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace kovrobust
