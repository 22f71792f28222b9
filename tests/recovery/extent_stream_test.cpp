// Extents read one after the other through read-ahead windows: the bytes
// are those the source gives, every outcome is the one reading the source
// directly gives, and no window reaches past the run it serves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <vector>

#include "recovery/extent_stream.h"

namespace {

using kov::recovery::Extent;
using kov::recovery::ExtentStream;
using kov::recovery::kStreamWindowSectors;

// 60000 sectors, each beginning with its number; requests that cover a bad
// sector fail; every request is written down.
struct Card {
  std::set<uint64_t> bad;
  uint64_t requests = 0;
  uint64_t highest = 0;  // one past the last sector any request asked for
  std::vector<uint32_t> counts;  // sectors of each request, in order
  static uint32_t read(void* self, uint64_t first, void* buffer, uint32_t count) {
    Card& c = *static_cast<Card*>(self);
    ++c.requests;
    c.counts.push_back(count);
    c.highest = std::max(c.highest, first + count);
    for (uint64_t s = first; s < first + count; ++s)
      if (c.bad.count(s) || s >= 60000) return 0;
    auto* out = static_cast<uint8_t*>(buffer);
    std::memset(out, 0, uint64_t{count} * 512);
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t n = static_cast<uint32_t>(first + i);
      std::memcpy(out + uint64_t{i} * 512, &n, sizeof n);
    }
    return count * 512;
  }
  kov::SectorSource source() { return {this, &Card::read}; }
};

// What a reader of each extent gets: per extent, the results of reading it
// in steps of `step` sectors from its first sector, up to `upto` sectors.
struct Outcome {
  std::vector<uint32_t> results;
  std::vector<uint32_t> first_words;
  bool operator==(const Outcome& o) const {
    return results == o.results && first_words == o.first_words;
  }
};

Outcome read_all(const std::vector<Extent>& extents, uint64_t upto, uint32_t step,
                 const std::function<kov::SectorSource(size_t)>& source_for) {
  Outcome out;
  std::vector<uint8_t> buf(uint64_t{step} * 512);
  for (size_t i = 0; i < extents.size(); ++i) {
    const kov::SectorSource src = source_for(i);
    const uint64_t n = std::min(extents[i].sectors, upto);
    for (uint64_t done = 0; done < n; done += step) {
      const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(step, n - done));
      out.results.push_back(kov::read_sectors(src, extents[i].first + done, buf.data(), count));
      uint32_t w = 0;
      std::memcpy(&w, buf.data(), sizeof w);
      out.first_words.push_back(out.results.back() ? w : 0);
    }
  }
  return out;
}

TEST(ExtentStream, ServesTheSourcesBytesInFewRequestsAndNeverPastTheRun) {
  // Three runs: blocks one behind the other, a gap, one more block far off.
  const std::vector<Extent> extents = {{1000, 3000}, {4000, 500}, {4500, 7000}, {11500, 1},
                                       {20000, 900}, {30000, 2500}};
  struct Case {
    const char* what;
    uint64_t upto;  // sectors of each extent read
    uint32_t step;
  } cases[] = {
      {"whole extents in steps of 2048", ~0ull, 2048},
      {"whole extents a sector at a time", ~0ull, 1},
      {"only the first 64 sectors of each", 64, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Card direct_card, streamed_card;
    const kov::SectorSource direct = direct_card.source();
    const Outcome expected = read_all(extents, c.upto, c.step, [&](size_t) { return direct; });
    ExtentStream stream(streamed_card.source(), extents);
    const Outcome got =
        read_all(extents, c.upto, c.step, [&](size_t i) { return stream.source(i); });
    EXPECT_TRUE(got == expected);
    // 11501 sectors in the first run: two windows; one each for the others.
    EXPECT_EQ(streamed_card.requests, 4u);
    EXPECT_EQ(streamed_card.highest, 32500u);
  }
  Card card;
  ExtentStream stream(card.source(), extents);
  EXPECT_EQ(stream.run_end(0), 11501u);
  EXPECT_EQ(stream.run_end(3), 11501u);
  EXPECT_EQ(stream.run_end(4), 20900u);
}

TEST(ExtentStream, ABadSectorGivesTheOutcomeOfDirectReads) {
  const std::vector<Extent> extents = {{1000, 300}, {1300, 300}, {1600, 300}, {1900, 300}};
  // In a block's packets; in the part of a block its reader never reaches;
  // in the last block.
  for (uint64_t bad : {1350ull, 1550ull, 2150ull}) {
    for (uint64_t upto : {300ull, 100ull}) {
      SCOPED_TRACE(testing::Message() << "bad sector " << bad << ", " << upto << " read");
      Card direct_card, streamed_card;
      direct_card.bad = streamed_card.bad = {bad};
      const kov::SectorSource direct = direct_card.source();
      const Outcome expected = read_all(extents, upto, 64, [&](size_t) { return direct; });
      ExtentStream stream(streamed_card.source(), extents);
      const Outcome got = read_all(extents, upto, 64, [&](size_t i) { return stream.source(i); });
      EXPECT_TRUE(got == expected);
      // The window failed once and was not tried again inside its stretch.
      EXPECT_LE(streamed_card.requests, direct_card.requests + 1);
    }
  }
}

TEST(ExtentStream, AStreamStartedSmallDoublesItsWindowsAndGivesTheSameBytes) {
  // One run of 30000 sectors, then a block far off; read as a loader reads a
  // block, in requests of 16 doubling to 2048, and a sector at a time.
  const std::vector<Extent> extents = {{1000, 6000}, {7000, 24000}, {40000, 100}};
  struct Case {
    const char* what;
    uint32_t first;                 // first window asked for
    std::vector<uint32_t> windows;  // the requests the stream makes
  } cases[] = {
      {"from 512 sectors", 512, {512, 1024, 2048, 4096, 8192, 8192, 5936, 100}},
      {"from one sector", 1, {1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 8192, 5425, 100}},
      {"from a whole window (the default)", kStreamWindowSectors, {8192, 8192, 8192, 5424, 100}},
      {"from more than a window", kStreamWindowSectors * 4, {8192, 8192, 8192, 5424, 100}},
  };
  for (const Case& c : cases) {
    for (uint32_t step : {1u, 2048u}) {
      SCOPED_TRACE(testing::Message() << c.what << ", steps of " << step);
      Card direct_card, streamed_card;
      const kov::SectorSource direct = direct_card.source();
      const Outcome expected = read_all(extents, ~0ull, step, [&](size_t) { return direct; });
      ExtentStream stream(streamed_card.source(), extents, c.first);
      const Outcome got = read_all(extents, ~0ull, step, [&](size_t i) { return stream.source(i); });
      EXPECT_TRUE(got == expected);
      if (step == 1) {
        EXPECT_EQ(streamed_card.counts, c.windows);
      }
      // Never past the runs, whatever the window.
      EXPECT_EQ(streamed_card.highest, 40100u);
    }
  }
  // A read larger than the window of the moment is served by one window
  // that holds it, not by a window and then the read itself.
  Card card;
  ExtentStream stream(card.source(), extents, 16);
  std::vector<uint8_t> buf(2048 * 512);
  const kov::SectorSource src = stream.source(0);
  EXPECT_EQ(kov::read_sectors(src, 1000, buf.data(), 2048), 2048u * 512);
  EXPECT_EQ(kov::read_sectors(src, 3048, buf.data(), 16), 16u * 512);
  EXPECT_EQ(card.counts, (std::vector<uint32_t>{2048, 32}));
}

TEST(ExtentStream, ReadsOutsideTheRunOrLargerThanAWindowGoStraightToTheSource) {
  const std::vector<Extent> extents = {{1000, 20000}};
  Card card;
  ExtentStream stream(card.source(), extents);
  const kov::SectorSource src = stream.source(0);
  std::vector<uint8_t> buf(uint64_t{kStreamWindowSectors + 1} * 512);
  EXPECT_EQ(kov::read_sectors(src, 500, buf.data(), 10), 10u * 512);  // before the run
  EXPECT_EQ(card.highest, 510u);
  EXPECT_EQ(kov::read_sectors(src, 1000, buf.data(), kStreamWindowSectors + 1),
            (kStreamWindowSectors + 1) * 512);
  EXPECT_EQ(card.requests, 2u);
  EXPECT_EQ(kov::read_sectors(src, 20990, buf.data(), 20), 20u * 512);  // reaches past the run
  EXPECT_EQ(card.requests, 3u);
}

}  // namespace
