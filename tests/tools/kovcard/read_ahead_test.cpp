// The export's read-ahead thread over the library's own device reads, on an
// in-memory card that can fail: every read gives what reading the card
// directly gives (bytes and result, bad sectors and the card's end
// included), the device never sees two requests at once, reads ahead stay
// below the reach the reader gave, and a bad spot is not read over and over.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/kov_lib.h"
#include "memcard/memory_card.h"
#include "tools/kovcard/read_ahead.h"

namespace {

using kovcard::kReadAheadSectors;
using kovcard::ReadAhead;

constexpr uint8_t kDrive = 1;

// The card in drive 1 read through KOV_Read, as kovcard's session reads it,
// with every request written down and requests at the same time counted.
// Each request takes a millisecond, as a card reader's does, so that a read
// ahead is still running when the reader comes with its next request.
class Device {
 public:
  Device() {
    h_ = KOV_Create();
    dev_ = KOV_Open(h_, kDrive);
  }
  ~Device() {
    KOV_Close(h_, dev_);
    KOV_Delete(h_);
  }
  kov::SectorSource source() { return {this, &Device::read}; }

  struct Request {
    uint64_t first, count;
  };
  std::vector<Request> requests() {
    std::lock_guard<std::mutex> lock(log_mutex_);
    return log_;
  }
  int most_at_once() const { return most_; }

 private:
  static uint32_t read(void* self, uint64_t first, void* buffer, uint32_t count) {
    auto* d = static_cast<Device*>(self);
    const int now = ++d->in_flight_;
    if (now > d->most_) d->most_ = now;
    {
      std::lock_guard<std::mutex> lock(d->log_mutex_);
      d->log_.push_back({first, count});
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const uint32_t got = KOV_Read(d->h_, d->dev_, static_cast<uint32_t>(first),
                                  static_cast<uint32_t>(first >> 32), buffer, count);
    --d->in_flight_;
    return got;
  }

  KOV_HANDLE h_ = nullptr;
  KOV_DEVICE dev_ = nullptr;
  std::atomic<int> in_flight_{0};
  std::atomic<int> most_{0};
  std::mutex log_mutex_;
  std::vector<Request> log_;
};

// One read of the reader: the reach it gives first, then the sectors.
struct Step {
  uint64_t reach;
  uint64_t first;
  uint32_t count;
};

struct Case {
  const char* name;
  uint64_t card_sectors;
  std::optional<uint64_t> bad;  // a sector no request that covers it reads
  std::vector<Step> steps;
  bool quiet_between = false;  // quiet() after every read
};

// Each read's result and a digest of the bytes it gave.
struct Answer {
  uint32_t result;
  std::string bytes;
  bool operator==(const Answer& o) const { return result == o.result && bytes == o.bytes; }
};

// A card whose every sector holds its own number (and a pattern behind it),
// with the bad spot, if any, armed to fail every request that covers it.
void load_card(const Case& c) {
  kovmem::reset();
  kovmem::insert_card(kDrive, c.card_sectors);
  uint8_t sector[512];
  // Sparse: every 97th sector (and the ones around the bad spot) carry
  // their number; the rest read as zeros, as in a card's holes.
  for (uint64_t s = 0; s < c.card_sectors; s += 97) {
    for (int i = 0; i < 512; ++i) sector[i] = static_cast<uint8_t>(s * 31 + i);
    std::memcpy(sector, &s, sizeof s);
    kovmem::put_sector(kDrive, s, sector);
  }
  if (c.bad) kovmem::arm_fault({.op = kovmem::Op::kRead, .sticky = true, .drive = kDrive,
                                .sector = *c.bad});
}

std::vector<Answer> read_steps(const Case& c, const kov::SectorSource& source, ReadAhead* ahead) {
  std::vector<Answer> out;
  for (const Step& s : c.steps) {
    if (ahead) ahead->reach(s.reach);
    std::vector<uint8_t> buffer(uint64_t{std::max<uint32_t>(s.count, 1)} * 512, 0xEE);
    const uint32_t got = kov::read_sectors(source, s.first, buffer.data(), s.count);
    out.push_back({got, std::string(buffer.begin(), buffer.begin() + std::min<uint64_t>(got, buffer.size()))});
    if (ahead && c.quiet_between) ahead->quiet();
  }
  return out;
}

// The reads of an export window: requests following one another, of
// varying sizes up to a window, as far as `reach`.
std::vector<Step> stream_of(uint64_t from, uint64_t reach, std::vector<uint32_t> sizes) {
  std::vector<Step> steps;
  uint64_t at = from;
  for (size_t i = 0; at < reach; ++i) {
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(sizes[i % sizes.size()], reach - at));
    steps.push_back({reach, at, n});
    at += n;
  }
  return steps;
}

std::vector<Case> cases() {
  const uint32_t W = kReadAheadSectors;
  std::vector<Case> c;
  c.push_back({"one stream, varied requests", 200000, {},
               stream_of(1000, 1000 + 9 * W + 123, {1, W, 3000, 7, W - 1, 5000})});
  c.push_back({"bad sector inside a read ahead", 200000, 1000 + W + 4000,
               stream_of(1000, 1000 + 5 * W, {W / 2, 1, W})});
  c.push_back({"bad sector at the start of the reach", 200000, 50000,
               stream_of(50000, 50000 + 2 * W, {100, W})});
  c.push_back({"card ends inside a read ahead", 3 * W + 500, {},
               stream_of(10, 4 * W, {W / 3, W})});
  {
    // Jumps back and forth, one-sector header reads with no reach, a read
    // of nothing and one larger than a read ahead.
    Case j{"jumps, headers, odd sizes", 200000, {}, {}};
    j.steps = {{90000, 70000, W}, {90000, 70000 + W, 10},  {71000, 60000, 1},
               {71000, 70000 + W + 10, 5}, {200000, 120000, 0}, {200000, 100000, 2 * W + 1},
               {140000, 130000, W}, {140000, 130000 + W, W}, {140000, 129999, 2}};
    c.push_back(j);
  }
  {
    // The reach shrinks below what was read ahead, and grows again.
    Case r{"reach shrinks and grows", 200000, {}, {}};
    r.steps = {{40000, 1000, W}, {1000 + W + 10, 1000 + W, 10}, {40000, 1000 + W + 10, W},
               {40000, 1000 + 2 * W + 10, W}};
    c.push_back(r);
  }
  Case q{"quiet after every read", 200000, 1000 + 3 * W + 1,
         stream_of(1000, 1000 + 6 * W, {W, 4000})};
  q.quiet_between = true;
  c.push_back(q);
  return c;
}

TEST(ReadAhead, EveryReadGivesWhatTheCardGives) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    load_card(c);
    std::vector<Answer> direct;
    uint64_t direct_hits = 0;
    {
      Device d;
      direct = read_steps(c, d.source(), nullptr);
      direct_hits = kovmem::faults_fired();
    }
    load_card(c);
    std::vector<Answer> ahead_answers;
    std::vector<Device::Request> requests;
    uint64_t ahead_hits = 0;
    int most = 0;
    {
      Device d;
      {
        ReadAhead ahead(d.source());
        ahead_answers = read_steps(c, ahead.source(), &ahead);
      }
      requests = d.requests();
      most = d.most_at_once();
      ahead_hits = kovmem::faults_fired();
    }
    ASSERT_EQ(ahead_answers.size(), direct.size());
    for (size_t i = 0; i < direct.size(); ++i)
      EXPECT_TRUE(ahead_answers[i] == direct[i])
          << "read " << i << ": " << ahead_answers[i].result << " bytes, directly " << direct[i].result;
    EXPECT_EQ(most, 1) << "requests overlapped";
    // A bad spot costs at most one read ahead beyond the reader's own reads.
    EXPECT_LE(ahead_hits, direct_hits + 1);
    // Every request lies inside a reader's own read or below the highest
    // reach the reader gave.
    uint64_t highest_reach = 0;
    for (const Step& s : c.steps) highest_reach = std::max(highest_reach, s.reach);
    for (const Device::Request& r : requests) {
      bool own = false;
      for (const Step& s : c.steps) own = own || (r.first == s.first && r.count == s.count);
      EXPECT_TRUE(own || r.first + r.count <= highest_reach)
          << "request of " << r.count << " at " << r.first;
      EXPECT_TRUE(own || r.count <= kReadAheadSectors) << "request of " << r.count;
    }
  }
}

// On one stream the reads ahead do the reading: after the first request,
// the reader's requests are answered from memory and the device sees
// reads of a whole window each (the last one up to the reach).
TEST(ReadAhead, AStreamIsReadInWholeWindows) {
  const uint32_t W = kReadAheadSectors;
  Case c{"stream", 200000, {}, stream_of(1000, 1000 + 6 * W + 77, {3000, W, 1, 4097})};
  load_card(c);
  Device d;
  {
    ReadAhead ahead(d.source());
    read_steps(c, ahead.source(), &ahead);
  }
  const std::vector<Device::Request> got = d.requests();
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got[0].first, 1000u);
  EXPECT_EQ(got[0].count, 3000u);
  uint64_t at = got[0].first + got[0].count;
  for (size_t i = 1; i < got.size(); ++i) {
    EXPECT_EQ(got[i].first, at) << i;
    EXPECT_EQ(got[i].count, std::min<uint64_t>(W, 1000 + 6 * W + 77 - at)) << i;
    at = got[i].first + got[i].count;
  }
  EXPECT_EQ(at, 1000u + 6 * W + 77);
}

// quiet() leaves nothing running or queued: no request reaches the device
// after it, while the caller does other work (a while, here) or when the
// object is destroyed.
TEST(ReadAhead, NothingReadsAfterQuiet) {
  const uint32_t W = kReadAheadSectors;
  for (uint32_t first_size : {1u, W / 2, W}) {
    Case c{"quiet", 200000, {}, {{100000, 1000, first_size}}};
    load_card(c);
    Device d;
    size_t after_quiet = 0;
    {
      ReadAhead ahead(d.source());
      read_steps(c, ahead.source(), &ahead);
      ahead.quiet();
      after_quiet = d.requests().size();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(d.requests().size(), after_quiet) << first_size;
  }
}

}  // namespace
