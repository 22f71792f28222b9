// The recording bounds of each type: newest block, oldest surviving file
// number, and the backward search from the index hint.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <filesystem>

#include "io/file_holes.h"
#include "logic/discovery/bounds.h"
#include "tests/logic/discovery/card_fixture.h"

namespace kovtest {
namespace {

class BoundsTest : public CardTest {
 protected:
  using Found = Bounds;
  Found find(uint32_t drive, uint32_t type) { return bounds(drive, type); }

  // What a bounds search works on, built by the test: the ring partitions
  // (as at load: the E ring at its default start, nothing else), and the
  // scan of an open file with its cursor, readers and totals.
  struct OwnBounds {
    kov::RingPartitions partitions{};
    kov::ScanCursor scan;
    kov::ChainReaders readers;
    kov::ScanTotals totals;
    OwnBounds() { partitions.partition_range[0].start = kov::layout::kDefaultERingStart; }
  };
  // The search itself on those parts, on a device handle of the test's own.
  Found find(OwnBounds& own, uint32_t drive, uint8_t type) {
    KOV_DEVICE dev = KOV_Open(h_, drive);
    EXPECT_NE(dev, nullptr);
    Found f;
    EXPECT_EQ(kov::find_start_stop({own.partitions, {own.scan, own.readers}}, &own.totals, dev, type,
                                   &f.first, &f.last, &f.newest),
              0);
    KOV_Close(h_, dev);
    return f;
  }

  // Drive 1 with an E ring of 400000 sectors, filled once with big files
  // and recorded on until the newest block lies `lead` sectors into the
  // second pass.
  kovsim::CardImage& wrapped_card(uint32_t lead) {
    kovsim::CardOptions o;
    o.ring_end[0] = 550000 + 400000 - 1;
    o.ring_start[1] = 950000;
    kovsim::CardImage& card = make_card(1, o);
    const kovsim::FileRecipe big{.blocks = 2, .packets_per_block = 3, .payload_bytes = 200000,
                               .zero_payload = true};
    while (!card.ring_wrapped(kovsim::kE)) card.record(kovsim::kE, big);
    while (card.newest_block(kovsim::kE)->sector < o.ring_start[0] + lead)
      card.record(kovsim::kE, big);
    return card;
  }
};

TEST_F(BoundsTest, HalfFullCardEveryTypeFromItsOwnChain) {
  kovsim::CardImage& card = make_card(2);
  card.record_many(kovsim::kE, 4);
  card.record_many(kovsim::kR, 2, {.blocks = 5});
  card.record(kovsim::kM, {.blocks = 1});
  OwnDiscovery d;
  ASSERT_EQ(d.discover(), 2);
  for (uint32_t t : {kovsim::kE, kovsim::kR, kovsim::kM}) {
    SCOPED_TRACE(t);
    EXPECT_EQ(d.summary[t].first_file, 0u);
    EXPECT_EQ(d.summary[t].last_file, card.files(t).back().file_no);
    EXPECT_EQ(d.summary[t].newest_sector, card.newest_block(t)->sector);
  }
  EXPECT_EQ(d.summary[kovsim::kP].newest_sector, card.options().ring_start[kovsim::kP]);
  EXPECT_EQ(d.summary[kovsim::kP].last_file, 0u);
}

// Index records that do not name the newest block's header: the search steps
// back from the hint to the nearest header, or is kept inside the partition.
TEST_F(BoundsTest, IndexHintsOffTheHeader) {
  kovsim::CardOptions o;
  o.ring_end[0] = 579999;  // a short ring keeps the backward search from its end short
  kovsim::CardImage& card = make_card(1, o);
  card.record_many(kovsim::kE, 3, {.blocks = 2, .payload_bytes = 4000});
  const kovsim::WrittenBlock* newest = card.newest_block(kovsim::kE);
  ASSERT_GT(newest->sectors, 10u);
  const uint32_t start = o.ring_start[0];
  const uint32_t end = o.ring_end[0];
  const uint32_t after = static_cast<uint32_t>(card.index_records(kovsim::kE).size());
  const uint32_t seq = card.index_records(kovsim::kE).back().sequence;
  const uint32_t magic = newest->magic;

  struct Case {
    const char* what;
    uint32_t hint;
  } cases[] = {
      {"inside the newest block", newest->sector + 7},
      {"below the partition", start - 5000},
      {"above the partition", end + 9000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    card.write_index_record(kovsim::kE, after, c.hint, magic, seq + 1, 1);
    Found f = find(1, kovsim::kE);
    EXPECT_EQ(f.last, card.files(kovsim::kE).back().file_no);
    EXPECT_EQ(f.newest, newest->sector);
    EXPECT_EQ(f.first, 0u);
  }

  // A lone block that links to itself, away from the chain: a record naming
  // it makes it the newest block, unless the index ends before that record.
  const uint32_t lone = start + 10000;
  kov::BlockHeader h;
  h.magic = magic;
  h.own_sector = lone;
  h.next = lone;
  h.file_no = 999;
  uint8_t sec[512] = {};
  kov::encode_block_header(h, sec);
  card.write_sector(lone, sec);
  card.write_index_record(kovsim::kE, after, lone, magic, seq + 1, 1);
  EXPECT_EQ(find(1, kovsim::kE).newest, lone);
  EXPECT_EQ(find(1, kovsim::kE).last, 999u);
  struct Spoil {
    const char* what;
    uint32_t offset, value;
  } spoils[] = {
      {"lower sequence", 12, seq - 1},
      {"other magic", 0, 0xCCCCCCCD},
      {"block magic that is no block", 8, 0xA5A5A600},
      {"empty record", 4, 0},  // block_sector 0 and aux 0
  };
  for (const Spoil& sp : spoils) {
    SCOPED_TRACE(sp.what);
    card.write_index_record(kovsim::kE, after, lone, magic, seq + 1, sp.offset == 4 ? 0 : 1);
    card.patch_u32(480002 + after, sp.offset, sp.value);
    EXPECT_EQ(find(1, kovsim::kE).newest, newest->sector);
  }
  // Equal sequence numbers are accepted.
  card.write_index_record(kovsim::kE, after, lone, magic, seq, 1);
  EXPECT_EQ(find(1, kovsim::kE).newest, lone);
}

TEST_F(BoundsTest, EmptyIndexAndNoBlockAtTheStartGiveThePartitionsEnd) {
  kovsim::CardOptions o;
  o.formatted = false;
  kovsim::CardImage& card = make_card(1, o);
  const uint32_t end = card.options().ring_end[0];
  // Whatever the end sector holds is taken as the newest header.
  kov::BlockHeader h;
  h.magic = 0x11111111;  // not even a block
  h.own_sector = 4242;
  h.file_no = 17;
  uint8_t s[512] = {};
  kov::encode_block_header(h, s);
  card.write_sector(end, s);
  Found f = find(1, kovsim::kE);
  EXPECT_EQ(f.last, 17u);
  EXPECT_EQ(f.newest, 4242u);
  EXPECT_EQ(f.first, 0u);
}

// Fills the E ring once and goes on recording until the newest block lies
// `lead` sectors into the second pass (so the look-ahead of 250000 sectors
// either stays inside the partition or runs past its end).
struct WrapCase {
  const char* what;
  uint32_t lead;
};

class WrappedRingTest : public BoundsTest, public ::testing::WithParamInterface<WrapCase> {};

TEST_P(WrappedRingTest, OldestSurvivingFileFromTheLookAhead) {
  kovsim::CardImage& card = wrapped_card(GetParam().lead);
  const kovsim::CardOptions& o = card.options();
  const kovsim::WrittenBlock* newest = card.newest_block(kovsim::kE);
  ASSERT_EQ(newest->wrapped, 1);

  // The oldest block as the camera's record has it: the first header at or
  // beyond the look-ahead point, or the block at the start past the end.
  const uint32_t ahead = newest->sector + 250000;
  uint32_t oldest_file_no = 0;
  bool found = false;
  for (const kovsim::WrittenBlock* b : live_blocks(card, kovsim::kE))
    if (ahead <= o.ring_end[0] ? b->sector >= ahead : b->sector == o.ring_start[0]) {
      oldest_file_no = b->file_no;
      found = true;
      break;
    }
  ASSERT_TRUE(found);

  OwnDiscovery d;
  ASSERT_EQ(d.discover(), 1);
  const kov::TypeSummary& s = d.summary[0];
  EXPECT_EQ(s.newest_sector, newest->sector);
  EXPECT_EQ(s.last_file, card.files(kovsim::kE).back().file_no);
  EXPECT_EQ(s.first_file, oldest_file_no + 1);

  // The catalogue holds the numbers first_file .. last_file - 1.
  const int32_t count = d.load(0);
  ASSERT_EQ(count, static_cast<int32_t>(s.last_file - s.first_file));
  ASSERT_GT(count, 1);
  for (int32_t i : {0, count - 1}) {
    const std::vector<uint8_t> e = d.entry(0, i);
    EXPECT_EQ(u32_at(e, 384), (s.first_file + i) % 10000);
    EXPECT_EQ(name_of(e), card.file(kovsim::kE, s.first_file + i + 1)->name);
  }
}

INSTANTIATE_TEST_SUITE_P(LookAhead, WrappedRingTest,
                         ::testing::Values(WrapCase{"inside", 20000}, WrapCase{"past_end", 200000}),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_F(BoundsTest, LookAheadTakesTheFirstSectorThatNamesItselfWhateverItsMagic) {
  // Well into the second pass (a block whose next is the ring's start ends
  // the forward walk, so the newest block must lie past the start).
  kovsim::CardImage& card = wrapped_card(20000);
  const uint32_t ahead = card.newest_block(kovsim::kE)->sector + 250000;
  // Ten sectors further on, a sector whose own_sector field names itself,
  // with no block magic at all; the sectors before it are payload (zeros).
  const kovsim::WrittenBlock* next_header = nullptr;
  for (const kovsim::WrittenBlock* b : live_blocks(card, kovsim::kE))
    if (b->sector >= ahead) {
      next_header = b;
      break;
    }
  ASSERT_NE(next_header, nullptr);
  ASSERT_GT(next_header->sector, ahead + 10) << "the fake header must come first";
  uint8_t s[512] = {};
  kov::store_u32(s + 8, ahead + 10);
  kov::store_u32(s + 36, 4321);
  card.write_sector(ahead + 10, s);
  EXPECT_EQ(find(1, kovsim::kE).first, 4322u);
}

// What discovery found for each type is what a search of the same card
// gives: kov_discovered_newest names the newest block exactly when
// KOV_Find_Start_Stop gives one, and then the same sector.
struct DiscoveredCase {
  const char* name;
  std::array<uint8_t, 4> enabled;
  std::array<uint32_t, 4> files;
};

class DiscoveredNewestTest : public BoundsTest,
                             public ::testing::WithParamInterface<DiscoveredCase> {};

TEST_P(DiscoveredNewestTest, IsWhatTheSearchGives) {
  const DiscoveredCase& c = GetParam();
  kovsim::CardOptions o;
  o.enabled = c.enabled;
  kovsim::CardImage& card = make_card(1, o);
  for (uint32_t t = 0; t < 4; ++t)
    for (uint32_t i = 0; i < c.files[t]; ++i) card.record(t, kovsim::FileRecipe{.blocks = 2});
  card.flush();
  uint32_t told = 0xDDDDDDDD;
  EXPECT_EQ(kov_discovered_newest(0, &told), 0) << "no card taken yet";
  ASSERT_EQ(discover(), 1);
  for (uint32_t t = 0; t < 4; ++t) {
    SCOPED_TRACE(t);
    told = 0xDDDDDDDD;
    const int32_t found = kov_discovered_newest(t, &told);
    const Found f = find(1, t);
    const bool searched = f.newest != 0xEEEEEEEE;
    EXPECT_EQ(found, searched ? 1 : 0);
    EXPECT_EQ(told, searched ? f.newest : 0xDDDDDDDDu);
    if (c.files[t] && c.enabled[t]) {
      EXPECT_EQ(told, card.newest_block(t)->sector);
    }
  }
  uint32_t none = 0;
  EXPECT_EQ(kov_discovered_newest(4, &none), 0);
  EXPECT_EQ(kov_discovered_newest(0, nullptr), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cards, DiscoveredNewestTest,
    ::testing::Values(DiscoveredCase{"every_type_recorded", {1, 1, 1, 1}, {3, 2, 1, 4}},
                      DiscoveredCase{"types_left_empty", {1, 1, 1, 1}, {2, 0, 0, 1}},
                      DiscoveredCase{"types_switched_off", {1, 0, 1, 0}, {2, 0, 3, 0}},
                      DiscoveredCase{"nothing_recorded", {1, 1, 1, 1}, {0, 0, 0, 0}}),
    [](const ::testing::TestParamInfo<DiscoveredCase>& info) { return std::string(info.param.name); });

TEST_F(BoundsTest, TypeFourAndAboveAreEmptyAndTouchNothing) {
  make_card(1);
  OwnBounds own;
  own.partitions.partition_size[4] = 99;
  for (uint8_t t : {4, 5, 255}) {
    SCOPED_TRACE(t);
    Found f = find(own, 1, t);
    EXPECT_EQ(f.first, 0u);
    EXPECT_EQ(f.last, 0u);
    EXPECT_EQ(f.newest, 0xEEEEEEEEu);
  }
  EXPECT_EQ(own.partitions.partition_size[4], 99u);
  EXPECT_EQ(own.partitions.partition_range[1].start, 0u) << "no table was read";
  // Through the entry point: only the low byte of the type counts, 0x104
  // is type 4 and 0x100 is E.
  Found f = find(1, 0x100 + 4);
  EXPECT_EQ(f.first, 0u);
  EXPECT_EQ(f.last, 0u);
  EXPECT_EQ(f.newest, 0xEEEEEEEEu);
  EXPECT_EQ(find(1, 0x100).newest, 550000u);
}

TEST_F(BoundsTest, ReadFailureReportsTheTypeEmpty) {
  kovsim::CardImage& card = make_card(1);
  card.record_many(kovsim::kE, 2);
  OwnBounds own;
  // The index area is gone: its sectors cannot be read.
  card.truncate(uint64_t{480003} * 512);
  Found f = find(own, 1, kovsim::kE);
  EXPECT_EQ(f.first, 0u);
  EXPECT_EQ(f.last, 0u);
  EXPECT_EQ(f.newest, 0xEEEEEEEEu);
  // The partition table itself cannot be read: nothing else changes either.
  card.truncate(480001 * 512);
  own.partitions.partition_size[0] = 5;
  f = find(own, 1, kovsim::kE);
  EXPECT_EQ(f.last, 0u);
  EXPECT_EQ(own.partitions.partition_size[0], 5u);
}

TEST_F(BoundsTest, InternalSearchResults) {
  kovsim::CardOptions o;
  o.enabled = {1, 0, 1, 1};
  kovsim::CardImage& card = make_card(1, o);
  card.record(kovsim::kE);
  KOV_DEVICE dev = KOV_Open(h_, 1);
  // The partitions as at load: the E ring at its default start, nothing else.
  kov::RingPartitions parts{};
  parts.partition_range[0].start = kov::layout::kDefaultERingStart;
  EXPECT_EQ(kov::find_newest_block(parts, dev, 0), card.newest_block(kovsim::kE)->sector);
  EXPECT_EQ(kov::find_newest_block(parts, dev, 1), kov::kNewestSwitchedOff);
  EXPECT_EQ(kov::find_newest_block(parts, dev, 4), kov::kNewestSwitchedOff);
  // The search loaded the card's table into the partitions it was given.
  for (uint32_t t = 0; t < 4; ++t) {
    EXPECT_EQ(parts.partition_range[t].start, card.options().ring_start[t]) << t;
    EXPECT_EQ(parts.partition_range[t].end, card.options().ring_end[t]) << t;
  }
  EXPECT_EQ(kov::find_newest_block(parts, nullptr, 0), kov::kNewestReadFailed);
  KOV_Close(h_, dev);
}

// Sectors of an image file supplied to the library, with the requests
// counted and the file's holes told as kovcard tells them.
struct CountedImage {
  int fd = -1;
  uint64_t reads = 0;
  static uint32_t read(void* context, uint64_t first, void* buffer, uint32_t count) {
    auto* self = static_cast<CountedImage*>(context);
    ++self->reads;
    const ssize_t n = ::pread(self->fd, buffer, uint64_t{count} * 512, static_cast<off_t>(first * 512));
    return n > 0 ? static_cast<uint32_t>(n) : 0;
  }
  static uint64_t data_below(void* context, uint64_t sector) {
    return kov::data_sector_at_or_below(static_cast<CountedImage*>(context)->fd, sector);
  }
};

// A 2 TiB sparse image whose E ring ends at sector 0xFFFFFFFF, with an index
// record naming a sector far above the newest block: the backward search
// finds the same block, stepping over the hole instead of reading it.
TEST_F(BoundsTest, SparseImageBackwardSearchStepsOverItsHoles) {
  kovsim::CardOptions o;
  o.ring_start = {2050000, 550000, 1150000, 1450000};
  o.ring_end = {0xFFFFFFFFu, 1149999, 1449999, 2049999};
  o.enabled = {1, 0, 0, 0};
  struct Case {
    uint32_t hint;
    bool holes_told;
    uint64_t most_reads;  // requests of the library's whole search
  };
  // Without the holes told, a hint 200000 sectors up is read through (in
  // runs); with them, so is nothing of the 2 TiB hole.
  for (const Case& c : {Case{0xFFFFFFF0u, true, 16}, Case{2300000, true, 16}, Case{2300000, false, 400}}) {
    SCOPED_TRACE(c.hint);
    kovsim::CardImage& card = make_card(1, o);
    card.record(kovsim::kE, {.blocks = 3});
    const kovsim::WrittenBlock& newest = *card.newest_block(kovsim::kE);
    const kovsim::WrittenIndex last = card.index_records(kovsim::kE).back();
    card.write_index_record(kovsim::kE, last.index + 1, c.hint, last.block_magic, last.sequence + 1,
                            last.aux);
    card.flush();
    ASSERT_EQ(std::filesystem::file_size(card.path()), uint64_t{1} << 41);

    CountedImage image;
    image.fd = ::open(card.path().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(image.fd, 0);
    ASSERT_EQ(kov_map_drive_sectors(2, &CountedImage::read, uint64_t{1} << 32, &image), 1);
    if (c.holes_told) {
      ASSERT_EQ(kov_map_drive_holes(2, &CountedImage::data_below), 1);
    }
    Found f = find(2, kovsim::kE);
    EXPECT_EQ(f.newest, newest.sector);
    EXPECT_EQ(f.last, card.files(kovsim::kE).back().file_no);
    EXPECT_LE(image.reads, c.most_reads);
    kov_map_drive_sectors(2, nullptr, 0, nullptr);
    ::close(image.fd);
    // The library's own reader of an image file asks the file for its holes.
    EXPECT_EQ(find(1, kovsim::kE).newest, newest.sector);
  }
}

// The same arithmetic as the newest-block search applies it to the card's
// partition table: a table without its magic leaves the E range at its value
// at load, {550000, 0}, whose subtraction wraps.
TEST(PartitionSize, FromTheCardsTable) {
  struct Case {
    bool magic;
    uint32_t end, units;
  };
  for (Case c : {Case{true, 2550000, 1000}, {false, 2550000, 2147208}}) {
    kovtest::put_library_at_load();
    kovtest::TempDir dir;
    kovsim::CardOptions o;
    o.partition_magic = c.magic;
    o.ring_end[0] = c.end;
    kovsim::CardImage card(dir.file("card.img"), o);
    ASSERT_EQ(kov_map_drive(1, card.path().c_str()), 1);
    KOV_HANDLE h = KOV_Create();
    KOV_DEVICE dev = KOV_Open(h, 1);
    ASSERT_NE(dev, nullptr);
    uint32_t first = 0, last = 0, newest = 0;
    KOV_Find_Start_Stop(h, dev, 0, &first, &last, &newest);
    uint32_t sizes[5] = {9, 9, 9, 9, 9};
    KOV_Get_PartitionSize(h, &sizes[0], &sizes[1], &sizes[2], &sizes[3], &sizes[4]);
    EXPECT_EQ(sizes[0], c.units) << "magic " << c.magic;
    EXPECT_EQ(sizes[4], 0u);
    KOV_Close(h, dev);
    KOV_Delete(h);
    kov_map_drive(1, nullptr);
  }
}

}  // namespace
}  // namespace kovtest
