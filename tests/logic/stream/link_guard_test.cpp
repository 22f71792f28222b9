// The guard of every walk along `next` links: its step budget and its loop
// check, on chains given as a table of links.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "logic/stream/link_guard.h"

namespace {

struct Walk {
  std::vector<uint32_t> sectors;  // read, in order
  kov::LinkStep end = kov::LinkStep::kGo;
};

// Follows `links` from `start` under the guard until it stops the walk.
Walk walk(const std::map<uint32_t, uint32_t>& links, uint32_t start, uint64_t budget, bool loops) {
  kov::LinkGuard g = kov::link_guard(budget, loops);
  Walk w;
  uint32_t cur = start;
  for (;;) {
    w.end = kov::guard_step(g, cur);
    if (w.end != kov::LinkStep::kGo) return w;
    w.sectors.push_back(cur);
    cur = links.at(cur);
  }
}

TEST(LinkGuard, StopsWhereTheWalksExpectIt) {
  using S = kov::LinkStep;
  struct Case {
    const char* what;
    std::map<uint32_t, uint32_t> links;
    uint64_t budget;
    bool loops;
    std::vector<uint32_t> sectors;
    S end;
  };
  const Case cases[] = {
      // The newest-block walk takes the block before the one the check
      // stops at as the newest: these pin which one that is.
      {"two blocks linking to each other", {{10, 20}, {20, 10}}, 100, true, {10, 20, 10}, S::kLooped},
      {"a tail into a loop", {{1, 2}, {2, 3}, {3, 4}, {4, 3}}, 100, true, {1, 2, 3, 4, 3}, S::kLooped},
      {"a block naming itself", {{7, 7}}, 100, true, {7}, S::kLooped},
      {"a chain without a loop runs to its budget", {{1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}}, 4, true,
       {1, 2, 3, 4}, S::kBudgetSpent},
      {"without the check a loop is walked round to the budget", {{10, 20}, {20, 10}}, 5, false,
       {10, 20, 10, 20, 10}, S::kBudgetSpent},
      {"a budget of 0 reads nothing", {{1, 2}}, 0, true, {}, S::kBudgetSpent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Walk w = walk(c.links, c.links.begin()->first, c.budget, c.loops);
    EXPECT_EQ(w.sectors, c.sectors);
    EXPECT_EQ(w.end, c.end);
  }
}

// Whatever the way into a loop and the loop's length, the check stops the
// walk after it has been all round the loop, and within three times the steps of
// way and loop together; a chain without a loop is never taken for one.
TEST(LinkGuard, FindsEveryLoopSoonAndNoFalseOne) {
  for (uint32_t tail = 0; tail <= 40; ++tail) {
    for (uint32_t loop = 1; loop <= 40; ++loop) {
      std::map<uint32_t, uint32_t> links;
      const uint32_t n = tail + loop;
      for (uint32_t i = 0; i + 1 < n; ++i) links[100 + i] = 100 + i + 1;
      links[100 + n - 1] = 100 + tail;  // back into the loop
      const Walk w = walk(links, 100, 1u << 20, true);
      ASSERT_EQ(w.end, kov::LinkStep::kLooped) << tail << " " << loop;
      EXPECT_GE(w.sectors.size(), n) << tail << " " << loop;
      EXPECT_LE(w.sectors.size(), 3u * n) << tail << " " << loop;
    }
  }
  std::map<uint32_t, uint32_t> chain;
  for (uint32_t i = 0; i < 5000; ++i) chain[i] = i + 1;
  const Walk w = walk(chain, 0, 5000, true);
  EXPECT_EQ(w.end, kov::LinkStep::kBudgetSpent);
  EXPECT_EQ(w.sectors.size(), 5000u);
}

}  // namespace
