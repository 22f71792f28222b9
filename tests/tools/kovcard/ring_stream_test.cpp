// How far the windows of a ring read as a stream (export, kovcard play) may
// reach: never past the ring's end, the camera's write position, or the
// start of a listed recording other than those read next one behind the
// other; a read that is not known to go on reaches no further than asked, a
// walk's header read where the walk ends reads the header alone, and a
// read outside the ring opens no window. Over a card of
// memory whose every sector carries its own number, every request written
// down.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "tools/kovcard/export_recording.h"

namespace {

using kovcard::RingStream;
using kovcard::TypeListing;

constexpr uint64_t kWindow = 8192;  // sectors of one window (4 MiB)

class Card {
 public:
  kov::SectorSource source() { return {this, &Card::read}; }
  // The furthest sector any request reached, + 1 (0: none).
  uint64_t furthest() {
    std::lock_guard<std::mutex> lock(mutex_);
    uint64_t end = 0;
    for (const auto& [first, count] : requests_) end = std::max(end, first + count);
    return end;
  }
  std::vector<std::pair<uint64_t, uint32_t>> requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  static uint32_t read(void* self, uint64_t first, void* buffer, uint32_t count) {
    auto* c = static_cast<Card*>(self);
    {
      std::lock_guard<std::mutex> lock(c->mutex_);
      c->requests_.emplace_back(first, count);
    }
    auto* out = static_cast<uint8_t*>(buffer);
    std::memset(out, 0, uint64_t{count} * 512);
    for (uint32_t i = 0; i < count; ++i) {
      const uint64_t s = first + i;
      std::memcpy(out + uint64_t{i} * 512, &s, sizeof s);
    }
    return count * 512;
  }
  std::mutex mutex_;
  std::vector<std::pair<uint64_t, uint32_t>> requests_;
};

// The ring 1000..60000 of a card that wrapped: the oldest recordings lie
// behind the write position (30000), listed first, then the newer ones from
// the ring's start on. The recording at 12000 was listed before the one at
// 8000 (a file number out of order): its start is never passed.
TypeListing wrapped_listing() {
  TypeListing l;
  l.ring = {1000, 60000};
  l.write_position = 30000;
  for (uint32_t start : {34000u, 45000u, 2000u, 5000u, 12000u, 8000u, 20000u}) {
    kovcard::ListedRecording r;
    r.start_sector = start;
    r.walked = false;
    l.rows.push_back(r);
  }
  return l;
}

struct Case {
  const char* what;
  uint32_t exporting;  // the row being exported (0: none named)
  uint64_t from, until;
  bool ahead;
  uint64_t reach;  // the window never reads at or past this sector
};

const Case kCases[] = {
    // 34000 and 45000 follow one another on the ring: inside their stretch
    // 45000 is passed, and the window runs on to the ring's end.
    {"passes the start of the recording exported next", 34000, 40000, 40001, true, 60001},
    {"never past the ring's end", 45000, 58000, 58001, true, 60001},
    {"the ring's last sector", 45000, 60000, 60001, true, 60001},
    // 2000 and 5000 follow one another, but 12000 comes before 8000 in the
    // listing: the run of 2000 ends with 5000, and 8000 is not passed.
    {"passes 5000, not a recording exported later, out of order", 2000, 4000, 4001, true, 8000},
    {"behind the stretch, up to the next start", 2000, 6000, 6001, true, 8000},
    {"the write position ends the newest recording", 20000, 25000, 25001, true, 30000},
    {"at the write position, up to the next start", 20000, 30000, 30001, true, 34000},
    {"a jump outside the stretch stops at the next start", 34000, 3000, 3001, true, 5000},
    {"a read not known to go on reaches as far as asked", 34000, 40000, 40100, false, 40100},
    {"asked past the limit, it reads what was asked", 2000, 7000, 9000, true, 9000},
    {"no row named: every start is a stop", 0, 3000, 3001, true, 5000},
};

void read_one(RingStream& ring, const Case& c) {
  uint8_t sector[512];
  const kov::SectorSource via = ring.from(c.from, c.until, c.ahead);
  ASSERT_EQ(via.read(via.context, c.from, sector, 1), 512u);
  uint64_t n;
  std::memcpy(&n, sector, sizeof n);
  EXPECT_EQ(n, c.from);
}

TEST(RingStreamWindow, NeverReachesPastTheRingTheWritePositionOrAnotherRecording) {
  const TypeListing listing = wrapped_listing();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Card card;
    RingStream ring(card.source(), listing);
    if (c.exporting) ring.exporting(c.exporting);
    read_one(ring, c);
    // One request, the window: as far as it may reach, at most 4 MiB.
    const auto requests = card.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].first, c.from);
    EXPECT_EQ(requests[0].second, std::min(kWindow, c.reach - c.from));
  }
}

// With the second thread of export --all reading on behind the window:
// nothing it reads reaches further than the window may.
TEST(RingStreamWindow, ReadsAheadStayInsideTheSameBounds) {
  const TypeListing listing = wrapped_listing();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Card card;
    {
      RingStream ring(card.source(), listing, listing.write_position - 100);
      if (c.exporting) ring.exporting(c.exporting);
      // The reader goes on to the end of what the window may cover, in
      // small reads, as a block's packets are read.
      const kov::SectorSource via = ring.from(c.from, c.until, c.ahead);
      uint64_t at = c.from;
      std::vector<uint8_t> buffer(64 * 512);
      while (at < std::min(c.reach, c.from + 3 * kWindow)) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(64, c.reach - at));
        ASSERT_EQ(via.read(via.context, at, buffer.data(), n), n * 512u);
        uint64_t first;
        std::memcpy(&first, buffer.data(), sizeof first);
        ASSERT_EQ(first, at);
        at += n;
      }
      ring.quiet();
    }
    EXPECT_LE(card.furthest(), c.reach);
  }
}

// A block header read of a walk (RingStream::header) with the rows read
// given (`reading`, empty: every row in the listing's order): a window
// where the walk goes on, the header alone where a recording not read next
// starts or at the write position, where the walk ends.
struct HeaderCase {
  const char* what;
  std::vector<uint32_t> reading;
  uint32_t exporting;
  uint64_t at;
  bool header;       // a header read (else a read from `at` on, known to go on)
  uint64_t sectors;  // of the one request
};

const HeaderCase kHeaderCases[] = {
    {"where no recording starts: a window", {}, 34000, 40000, true, kWindow},
    {"the start of the recording exported next, passed: a window", {}, 34000, 45000, true,
     kWindow},
    {"the start of the recording exported next, not passed: a window to the next start", {},
     12000, 8000, true, 12000 - 8000},
    {"the start of a recording exported later: the header alone", {}, 2000, 8000, true, 1},
    {"the write position: the header alone", {}, 20000, 30000, true, 1},
    {"one recording read: the next one's start is not passed", {34000}, 34000, 40000, false,
     45000 - 40000},
    {"one recording read: the next one's header alone", {34000}, 34000, 45000, true, 1},
    {"rows read out of the ring's order: a start in between alone", {2000, 12000}, 2000, 5000,
     true, 1},
    {"rows read out of the ring's order: the next one's start, a window", {2000, 12000}, 2000,
     12000, true, 20000 - 12000},
};

TEST(RingStreamWindow, AWalksHeaderReadReadsAWindowOnlyWhereTheWalkGoesOn) {
  const TypeListing listing = wrapped_listing();
  for (const HeaderCase& c : kHeaderCases) {
    SCOPED_TRACE(c.what);
    Card card;
    RingStream ring(card.source(), listing, c.reading);
    ring.exporting(c.exporting);
    uint8_t sector[512];
    const kov::SectorSource via = c.header ? ring.header(c.at, true) : ring.from(c.at, c.at + 1, true);
    ASSERT_EQ(via.read(via.context, c.at, sector, 1), 512u);
    const auto requests = card.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].first, c.at);
    EXPECT_EQ(requests[0].second, c.sectors);
  }
}

// Outside the ring no window opens: the read goes to the card as asked.
TEST(RingStreamWindow, AReadOutsideTheRingIsReadAsAsked) {
  const TypeListing listing = wrapped_listing();
  for (uint64_t from : {999ull, 60001ull, 0x100000000ull + 2000}) {
    SCOPED_TRACE(from);
    Card card;
    RingStream ring(card.source(), listing);
    ring.exporting(34000);
    uint8_t sector[512];
    const kov::SectorSource via = ring.from(from, from + 1, true);
    ASSERT_EQ(via.read(via.context, from, sector, 1), 512u);
    const auto requests = card.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].first, from);
    EXPECT_EQ(requests[0].second, 1u);
  }
}

}  // namespace
