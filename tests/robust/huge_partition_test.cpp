// A partition table that names a ring of four billion sectors on a card of
// a few hundred megabytes (damaged or crafted). The searches of discovery
// step one sector at a time within the partition, so their bound must come
// from the card, not from the numbers in its table: discovery has to end
// after a number of requests and bytes in proportion to the card.
//
// The bound asserted: one million requests and eight times the card's bytes.
// Exceeding it throws out of the library's call (the in-memory card's
// request budget), so a walk that would run for hours fails at once.
#include <gtest/gtest.h>

#include "tests/robust/robust_fixture.h"

namespace kovrobust {
namespace {

constexpr uint32_t kE = 0;
constexpr uint32_t kHugeEnd = 0xFFFFFFFFu;
constexpr uint64_t kRequestBound = 1000000;

class HugePartition : public CardFixture {
 protected:
  void table_with_huge_e_ring() {
    kovmem::Sector s = kovmem::get_sector(1, kPartitionTableSector);
    kov::store_u32(s.data() + kPtRangesOffset + 4, kHugeEnd);  // E end
    for (int t = 1; t < 4; ++t) s[kPtEnabledOffset + t] = 0;   // only E searched
    kovmem::put_sector(1, kPartitionTableSector, s.data());
  }
  bool discovery_within_bound() {
    kovmem::set_request_budget(kRequestBound, 8 * kovmem::size_sectors(1) * 512);
    try {
      check();
    } catch (const kovmem::RequestBudgetExceeded&) {
      return false;
    }
    kovmem::set_request_budget(0);
    return true;
  }
};

TEST_F(HugePartition, IndexHintNearTheEndOfTheTableRange) {
  card->record(kE, small_file());
  insert();
  table_with_huge_e_ring();
  put_index(kE, 0, kHugeEnd - 16, kBlockMagicBase | 1, 1);
  for (uint32_t i = 1; i < 4; ++i) kovmem::put_sector(1, index_area_first_sector(kE) + i, kovmem::Sector{}.data());
  EXPECT_TRUE(discovery_within_bound())
      << "the backward search from a hint beyond the card's end reads for as long as the table's "
         "partition is: about 4.3 billion sectors";
}

TEST_F(HugePartition, LoopingChainInAPartitionOfFourBillionSectors) {
  insert();
  table_with_huge_e_ring();
  for (uint32_t s : {550100u, 550200u}) {
    kov::BlockHeader b;
    b.magic = kBlockMagicBase | 1;
    b.own_sector = s;
    b.next = s == 550100u ? 550200u : 550100u;
    b.file_no = 1;
    put_header(b);
  }
  put_index(kE, 0, 550100, kBlockMagicBase | 1, 1);
  EXPECT_TRUE(discovery_within_bound())
      << "the forward walk round a two-block loop ends only after as many steps as the table's "
         "partition has sectors";
}

}  // namespace
}  // namespace kovrobust
