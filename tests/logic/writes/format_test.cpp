// Formatting: the index areas and the first 9000 slots of each file table
// are zeroed, each ring gets one empty block that ends its own chain, and
// nothing else on the card changes; the library then forgets the card.
// Discovery, loading and the format run on parts of the test's own
// (OwnDiscovery), which it then reads.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "records/layout.h"
#include "format_support.h"
#include "tests/support/own_discovery.h"

namespace kovtest {
namespace {

using namespace kov::layout;

// The sector a format leaves at a ring's start, built byte by byte.
Sector empty_ring_sector(uint32_t start) {
  Sector s{};
  const uint32_t words[] = {0xA5A5A500u, 0, start, start};
  for (int w = 0; w < 4; ++w)
    for (int i = 0; i < 4; ++i) s[4 * w + i] = static_cast<uint8_t>(words[w] >> (8 * i));
  return s;
}

class Format : public CardOpsTest {
 protected:
  // Discovery on the test's parts from the caller's side: the drive byte
  // lives from call to call, as in a viewer.
  uint8_t check() {
    Version v;
    lib_->check(&drive_byte_, &v);
    return drive_byte_;
  }
  int32_t format() { return lib_->format(); }

  // A card with recordings of every type, marks in the sectors a format must
  // leave alone, found by discovery and with its catalogues loaded.
  void prepare(const kovsim::CardOptions& options = {}) {
    kovsim::CardImage& card = make_card(options);
    for (uint32_t t = 0; t < kRingTypeCount; ++t) {
      card.record_many(t, 3, kovsim::FileRecipe{.blocks = 2});
      card.record(t, kovsim::FileRecipe{.blocks = 2, .open = true});
    }
    uint32_t seed = 0;
    auto mark = [&](uint64_t sector) {
      Sector s = marker_sector(++seed);
      card.write_sector(sector, s.data());
    };
    for (uint32_t t = 0; t < kRingTypeCount; ++t) {
      for (uint32_t i = kIndexRecordCount; i < kIndexAreaStride; ++i)
        mark(index_area_first_sector(t) + i);
      for (uint32_t slot : {100u, 8999u, 9000u, 9001u, 9999u}) mark(file_table_first_sector(t) + slot);
      for (uint32_t i = kFileTableSlots; i < kFileTableStride; ++i) mark(file_table_first_sector(t) + i);
    }
    for (uint32_t slot : {0u, 1u, 4999u, 8999u, 9999u, 10000u, 10009u})
      mark(file_table_first_sector(4) + slot);
    for (uint64_t s : {492042ull, 499041ull, 549092ull, 549093ull, 549096ull, 549097ull, 549101ull,
                       549999ull})
      mark(s);

    ASSERT_EQ(check(), kCardDrive);
    for (uint32_t t = 0; t < kTypeCount; ++t) lib_->load(t);

    // What must stay: the fixed records, the marks, the recorded data behind
    // each ring's first sector.
    snapshot(kSignatureSector, 2);
    for (uint32_t t = 0; t < kRingTypeCount; ++t) {
      snapshot(index_area_first_sector(t) + kIndexRecordCount, 10);
      snapshot(file_table_first_sector(t) + 9000, 1010);
      snapshot(card.options().ring_start[t] + 1, 400);
    }
    snapshot(file_table_first_sector(4), kFileTableStride);
    snapshot(492042), snapshot(499041), snapshot(549092, 10), snapshot(549999);
  }

  // Every sector a format writes, and what it writes there.
  void expect_formatted() {
    const Sector zero{};
    for (uint32_t t = 0; t < kRingTypeCount; ++t) {
      for (uint32_t i = 0; i < kIndexRecordCount; ++i)
        ASSERT_TRUE(card_->read_sector(index_area_first_sector(t) + i) == zero) << t << " " << i;
      for (uint32_t slot = 0; slot < 9000; ++slot)
        ASSERT_TRUE(card_->read_sector(file_table_first_sector(t) + slot) == zero) << t << " " << slot;
      const uint32_t start = card_->options().ring_start[t];
      EXPECT_TRUE(card_->read_sector(start) == empty_ring_sector(start)) << t;
    }
  }

  // The sectors a format writes, as they were.
  void snapshot_format_targets() {
    for (uint32_t t = 0; t < kRingTypeCount; ++t) {
      snapshot(index_area_first_sector(t), kIndexRecordCount);
      snapshot(file_table_first_sector(t), 9000);
      snapshot(lib_->partitions.partition_range[t].start);
    }
    snapshot(0);
  }

  // Everything the format works on; a new one for a case that starts from
  // a freshly loaded library.
  std::unique_ptr<OwnDiscovery> lib_ = std::make_unique<OwnDiscovery>();
};

TEST_F(Format, EmptiesTheTablesAndRingsAndNothingElse) {
  ASSERT_NO_FATAL_FAILURE(prepare());
  const kov::Catalogues& cats = *lib_->cats;
  for (uint32_t t = 0; t < kRingTypeCount; ++t) ASSERT_EQ(cats.type_present[t], 1) << t;
  const kov::FileEntry r1 = cats.catalogue[1][1];
  const kov::FileEntry t4 = cats.catalogue[4][0];
  ASSERT_EQ(format(), 1);
  expect_formatted();
  expect_unchanged("after the format");

  // The library has forgotten the card: presence flags, entry 0 of each
  // ring type's catalogue, the playback session stopped between blocks.
  EXPECT_EQ(lib_->card.card_drive, 127);
  const kov::FileEntry zero{};
  for (uint32_t t = 0; t < kRingTypeCount; ++t) {
    EXPECT_EQ(cats.type_present[t], 0) << t;
    EXPECT_EQ(std::memcmp(cats.catalogue[t][0].bytes, zero.bytes, sizeof zero.bytes), 0) << t;
  }
  EXPECT_EQ(std::memcmp(cats.catalogue[1][1].bytes, r1.bytes, sizeof r1.bytes), 0);
  EXPECT_EQ(std::memcmp(cats.catalogue[4][0].bytes, t4.bytes, sizeof t4.bytes), 0);
  EXPECT_EQ(lib_->playback.stop_requested, 1);
  EXPECT_EQ(lib_->playback.loaded, 0);
  EXPECT_EQ(lib_->playback.header.own_sector, 0u);
}

// The next check finds drive 127 gone and clears the card state; the one
// after that finds the emptied card, whose rings each hold one empty block.
TEST_F(Format, NextTwoChecksDropAndRediscoverTheCard) {
  ASSERT_NO_FATAL_FAILURE(prepare());
  ASSERT_EQ(format(), 1);
  EXPECT_EQ(check(), 0);
  EXPECT_EQ(lib_->card.card_drive, 0);
  EXPECT_EQ(check(), kCardDrive);
  for (uint32_t t = 0; t < kRingTypeCount; ++t) {
    EXPECT_EQ(lib_->summary[t].newest_sector, card_->options().ring_start[t]) << t;
    EXPECT_EQ(lib_->summary[t].last_file, 0u) << t;
    EXPECT_EQ(lib_->load(t), 0) << t;
  }
  EXPECT_EQ(lib_->flags(), (std::vector<uint8_t>{0, 0, 0, 0}));
  expect_formatted();
  expect_unchanged("after rediscovery");
}

TEST_F(Format, FormatsWhetherOrNotATypeIsEnabled) {
  kovsim::CardOptions options;
  options.enabled = {1, 0, 1, 0};
  ASSERT_NO_FATAL_FAILURE(prepare(options));
  ASSERT_EQ(format(), 1);
  expect_formatted();
  expect_unchanged("after the format");
}

// A second format before a discovery finds drive 127, which does not open.
TEST_F(Format, SecondFormatWithoutDiscoveryWritesNothing) {
  ASSERT_NO_FATAL_FAILURE(prepare());
  ASSERT_EQ(format(), 1);
  uint32_t seed = 100;
  for (uint32_t t = 0; t < kRingTypeCount; ++t) {
    Sector s = marker_sector(++seed);
    card_->write_sector(index_area_first_sector(t) + 5, s.data());
    card_->write_sector(file_table_first_sector(t) + 5, s.data());
  }
  saved_.clear();
  snapshot_format_targets();
  EXPECT_EQ(format(), 0);
  expect_unchanged("after the refused format");
  EXPECT_EQ(lib_->card.card_drive, 127);
}

// Ring starts that no partition table with its magic has stated (R, P and M
// stay 0) or that lie inside the fixed regions: nothing is written and the
// library state stays as it was.
TEST_F(Format, RefusedWhileARingStartIsNotKnown) {
  struct Case {
    const char* what;
    bool magic;
    uint32_t e_start;
  } cases[] = {{"table without magic", false, 550000}, {"E ring inside the config area", true, 549999}};
  for (const Case& c : cases) {
    kovsim::CardOptions options;
    options.partition_magic = c.magic;
    options.ring_start[0] = c.e_start;
    ASSERT_NO_FATAL_FAILURE(prepare(options));
    saved_.clear();
    snapshot_format_targets();
    uint8_t present[4];
    std::memcpy(present, lib_->cats->type_present, 4);
    EXPECT_EQ(format(), 0) << c.what;
    expect_unchanged(c.what);
    EXPECT_EQ(lib_->card.card_drive, kCardDrive) << c.what;
    EXPECT_EQ(std::memcmp(present, lib_->cats->type_present, 4), 0) << c.what;
    EXPECT_EQ(lib_->playback.stop_requested, 0) << c.what;
    lib_ = std::make_unique<OwnDiscovery>();  // the next case starts from a fresh library
    drive_byte_ = 0;
  }
}

TEST_F(Format, NoCardNoFormat) {
  make_card();
  snapshot_format_targets();
  EXPECT_EQ(format(), 0);
  EXPECT_EQ(KOV_Format(nullptr), 0);
  expect_unchanged("without a card");
}

// A header write that fails (here: every write fails on a read-only drive)
// ends the format with 0 and leaves the library state alone.
TEST_F(Format, FailedHeaderWriteLeavesTheStateAlone) {
  ASSERT_NO_FATAL_FAILURE(prepare());
  kov_set_read_only(1);
  EXPECT_EQ(format(), 0);
  kov_set_read_only(0);
  EXPECT_EQ(lib_->card.card_drive, kCardDrive);
  for (uint32_t t = 0; t < kRingTypeCount; ++t) EXPECT_EQ(lib_->cats->type_present[t], 1) << t;
  EXPECT_EQ(lib_->playback.stop_requested, 0);
  expect_unchanged("after the failed format");
}

}  // namespace
}  // namespace kovtest
