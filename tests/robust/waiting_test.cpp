// A viewer at the end of a recording that was still being written when the
// camera stopped: the chain leads to where the camera would write next, no
// block stands there, and the viewer asks for the next frame again and
// again. Every one of those calls costs at most the header sector, under
// both read plans, however large the recording's blocks are.
#include <gtest/gtest.h>

#include <string>

#include "io/sector_walk.h"
#include "tests/robust/robust_fixture.h"
#include "tests/support/read_plan.h"

namespace kovrobust {
namespace {

struct WaitCase {
  const char* name;
  uint32_t payload_bytes;  // per packet, three packets a block
  uint32_t blocks;
};

class WaitingAtTheEnd : public CardFixture,
                        public ::testing::WithParamInterface<std::tuple<kov::ReadPlan, WaitCase>> {};

TEST_P(WaitingAtTheEnd, EachCallReadsTheHeaderSectorAtMost) {
  const auto& [plan, c] = GetParam();
  kovtest::UnderReadPlan under(plan);
  card->record(kovsim::kE, small_file());
  const kovsim::WrittenFile& f =
      card->record(kovsim::kE, zero_filled_file(c.blocks, c.payload_bytes, true));
  insert();
  ASSERT_EQ(check(), 1);
  ASSERT_GT(KOV_Get_File_Cnt(h, 0), 0);
  KOV_PB_Init(h);
  KOV_PB_Start(h, 0, 0, f.start_sector);
  int delivered = 0;
  Frame last;
  for (int i = 0; i < 100 && (last = frame()).status == 0; ++i) delivered += last.size > 0;
  ASSERT_EQ(delivered, static_cast<int>(3 * c.blocks));
  ASSERT_EQ(last.status, 3) << "no block where the chain leads";
  kovmem::reset_counters();
  constexpr int kCalls = 20;
  for (int i = 0; i < kCalls; ++i) EXPECT_EQ(frame().status, 3);
  EXPECT_LE(kovmem::counters().bytes_read, uint64_t{kCalls} * kSectorBytes);
  EXPECT_LE(kovmem::counters().reads, uint64_t{kCalls});
}

const WaitCase kWaits[] = {
    {"small_blocks", 300, 3},
    {"one_chunk_blocks", 511000, 3},
    {"two_chunk_blocks", 700000, 2},
};

INSTANTIATE_TEST_SUITE_P(
    Plans, WaitingAtTheEnd, ::testing::Combine(kovtest::both_read_plans(), ::testing::ValuesIn(kWaits)),
    [](const ::testing::TestParamInfo<std::tuple<kov::ReadPlan, WaitCase>>& info) {
      return kovtest::read_plan_name(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
    });

}  // namespace
}  // namespace kovrobust
