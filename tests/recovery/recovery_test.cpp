// Recovery of recordings from the ring partitions alone: after a format,
// after the ring overwrote part of an old file, with a zeroed file table,
// and with damaged headers.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "records/layout.h"
#include "recovery_fixture.h"
#include "tests/support/temp_dir.h"

using namespace kovtest;
using kov::recovery::PacketStop;
using kov::recovery::Recording;
namespace L = kov::layout;

namespace {

// File `i` of a scenario: sizes vary from file to file, so that block
// boundaries of newer passes rarely meet those of older ones.
kovsim::FileRecipe varied(uint32_t i) {
  kovsim::FileRecipe s;
  s.blocks = 1 + i % 3;
  s.packets_per_block = 4 + i % 4;
  s.payload_bytes = 5000 + 1777 * (i % 7);
  return s;
}

// Each recording the simulator's record says should come back, block for
// block and packet for packet. A recording whose blocks all survive is
// complete when the card still shows where it began and where it ended:
// its file entry or the previous file's last block leading to it shows the
// beginning (without either, its first block cannot be told from one whose
// predecessors were overwritten), and the next file's first block or, for
// the newest file, the sector its last block leads to shows the end. A
// format takes the header of the block at the ring's start, which may have
// been either the last block of one file or the first of the next; both
// neighbours are then partial.
void check_type(const kovsim::CardImage& card, uint32_t type, bool formatted, bool entries_gone) {
  SCOPED_TRACE("type " + std::to_string(type));
  const Recovered r = recover(card.path(), type);
  const auto expected = expected_files(card, type, formatted);
  const uint32_t ring_start = card.options().ring_start[type];
  std::map<uint32_t, const kovsim::WrittenFile*> by_no;
  for (const Expected& e : expected) by_no[e.file->file_no] = e.file;
  auto survives = [&](const kovsim::WrittenBlock& b) {
    return !b.overwritten && !(formatted && b.sector == ring_start);
  };

  size_t surviving = 0;
  for (const Expected& e : expected) {
    const kovsim::WrittenFile& f = *e.file;
    SCOPED_TRACE("file " + std::to_string(f.file_no));
    const Recording* rec = find_recording(r, f.file_no, f.magic);
    if (e.sectors.empty()) {
      EXPECT_EQ(rec, nullptr);
      continue;
    }
    ++surviving;
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(kov::recovery::block_sectors(r.ring.scan, *rec), e.sectors);
    EXPECT_EQ(recovered_packets(card.path(), r, *rec), e.packets);
    EXPECT_FALSE(rec->damaged);

    const kovsim::WrittenFile* prev = by_no.count(f.file_no - 1) ? by_no[f.file_no - 1] : nullptr;
    const kovsim::WrittenFile* next = by_no.count(f.file_no + 1) ? by_no[f.file_no + 1] : nullptr;
    const bool head_known =
        !entries_gone || f.file_no == 1 || (prev && survives(prev->blocks.back()));
    const bool tail_known = next ? survives(next->blocks.front())
                                 : !(formatted && f.blocks.back().next == ring_start);
    if (e.all_blocks) {
      EXPECT_EQ(rec->head_confirmed, head_known);
      EXPECT_EQ(rec->tail_confirmed, tail_known);
    }
    EXPECT_EQ(rec->complete, e.all_blocks && head_known && tail_known);

    if (!e.packets.empty()) {
      EXPECT_TRUE(rec->has_stamps);
      EXPECT_EQ(rec->first_stamp, e.packets.front().stamp);
      EXPECT_EQ(rec->last_stamp, e.packets.back().stamp);
    }
    std::map<std::pair<uint8_t, uint8_t>, uint64_t> counts;
    for (const Packet& p : e.packets) ++counts[{p.channel, p.kind}];
    std::map<std::pair<uint8_t, uint8_t>, uint64_t> got;
    for (const auto& c : rec->counts) got[{c.channel, c.kind}] = c.packets;
    EXPECT_EQ(got, counts);
    if (entries_gone) {
      EXPECT_FALSE(rec->name_from_table);
      EXPECT_EQ(rec->name, kov::recovery::fallback_name(type, f.file_no));
    } else {
      EXPECT_TRUE(rec->name_from_table);
      EXPECT_EQ(rec->name, f.name);
      EXPECT_EQ(rec->frame_rate, f.frame_rate);
    }
  }
  EXPECT_EQ(r.ring.recordings.size(), surviving);
}

// Several files of every type; E and P wrap their rings, M ends with a file
// still being recorded.
void record_scenario(kovsim::CardImage& card) {
  for (uint32_t i = 0; i < 24; ++i) card.record(kovsim::kE, varied(i));
  for (uint32_t i = 0; i < 3; ++i) card.record(kovsim::kR, varied(i + 1));
  kovsim::FileRecipe two;
  two.blocks = 2;
  two.payload_bytes = 30000;
  for (uint32_t i = 0; i < 9; ++i) card.record(kovsim::kP, two);
  card.record(kovsim::kM, varied(2));
  kovsim::FileRecipe open = varied(4);
  open.open = true;
  card.record(kovsim::kM, open);
  ASSERT_TRUE(card.ring_wrapped(kovsim::kE));
  ASSERT_TRUE(card.ring_wrapped(kovsim::kP));
  ASSERT_FALSE(card.ring_wrapped(kovsim::kR));
}

// Also when the camera closed each chain (its newest block links to itself).
TEST(Recovery, IntactCardGivesBackEveryFile) {
  for (bool closed : {false, true}) {
    SCOPED_TRACE(closed ? "closed chains" : "open chains");
    TempDir dir;
    kovsim::CardOptions o = small_rings();
    o.close_chains = closed;
    kovsim::CardImage card(dir.file("card.img"), o);
    record_scenario(card);
    for (uint32_t t = 0; t < L::kRingTypeCount; ++t) check_type(card, t, false, false);
  }
}

TEST(Recovery, FormattedCardGivesBackEverySurvivingFile) {
  TempDir dir;
  kovsim::CardImage card(dir.file("card.img"), small_rings());
  record_scenario(card);
  ASSERT_NO_FATAL_FAILURE(format_card(card));
  for (uint32_t t = 0; t < L::kRingTypeCount; ++t) check_type(card, t, true, true);
}

// The same recordings with the same blocks and packets; only the names, and
// the beginning of the oldest file that only its entry showed, are gone.
TEST(Recovery, ZeroedFileTableRecoversTheSameAsIntact) {
  TempDir dir;
  kovsim::CardImage card(dir.file("card.img"), small_rings());
  record_scenario(card);
  std::vector<Recovered> before;
  for (uint32_t t = 0; t < L::kRingTypeCount; ++t) before.push_back(recover(card.path(), t));
  for (uint32_t t = 0; t < L::kRingTypeCount; ++t)
    card.zero_sectors(L::file_table_first_sector(t), L::kFileTableSlots);
  for (uint32_t t = 0; t < L::kRingTypeCount; ++t) {
    check_type(card, t, false, true);
    Recovered after = recover(card.path(), t);
    ASSERT_EQ(after.ring.recordings.size(), before[t].ring.recordings.size());
    for (size_t i = 0; i < after.ring.recordings.size(); ++i) {
      const Recording& a = after.ring.recordings[i];
      const Recording& b = before[t].ring.recordings[i];
      EXPECT_EQ(kov::recovery::block_sectors(after.ring.scan, a),
                kov::recovery::block_sectors(before[t].ring.scan, b));
      EXPECT_EQ(a.packets, b.packets);
    }
  }
}

// A caller that has just read the type's file table (kovcard's listing
// does) hands it to the pass: the table's sectors are not read again, and
// the pass finds and names what it finds reading the table itself, whether
// the table is whole, partly or wholly unreadable, or zeroed.
TEST(Recovery, AFileTableHandedOverIsNotReadAgainAndFindsTheSame) {
  TempDir dir;
  kovsim::CardImage card(dir.file("card.img"), small_rings());
  record_scenario(card);
  struct Case {
    const char* what;
    std::vector<uint32_t> failing;  // sectors of the table, from its first, that cannot be read
    bool zeroed = false;
  };
  // The table is read in two requests of 5000 sectors; the files' entries
  // stand in the first.
  const std::vector<Case> cases = {
      {"whole", {}},
      {"its first half unreadable", {10}},
      {"unreadable", {10, 5010}},
      {"zeroed", {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.zeroed)
      for (uint32_t t = 0; t < L::kRingTypeCount; ++t)
        card.zero_sectors(L::file_table_first_sector(t), L::kFileTableSlots);
    for (uint32_t t = 0; t < L::kRingTypeCount; ++t) {
      SCOPED_TRACE("type " + std::to_string(t));
      const uint64_t first = L::file_table_first_sector(t);
      std::set<uint64_t> failing;
      for (uint32_t s : c.failing) failing.insert(first + s);
      const Recovered reading = recover(card.path(), t, failing);

      LoggingReader log(card.path());
      log.failing = failing;
      const kov::SectorSource reader = log.reader();
      kov::PartitionTable pt;
      ASSERT_TRUE(kov::recovery::read_partition_table(reader, &pt));
      const kov::recovery::FileTableCopy table = kov::recovery::read_file_table(reader, t);
      log.requests.clear();
      const kov::recovery::RingRecovery handed =
          kov::recovery::recover_ring(reader, t, kov::recovery::ring_bounds(pt, t), table);
      for (const LoggingReader::Request& q : log.requests)
        EXPECT_FALSE(q.sector < first + L::kFileTableSlots && first < q.sector + q.count)
            << "the table read again at " << q.sector;

      EXPECT_EQ(handed.file_table_read, reading.ring.file_table_read);
      ASSERT_EQ(handed.recordings.size(), reading.ring.recordings.size());
      for (size_t i = 0; i < handed.recordings.size(); ++i) {
        const Recording& a = handed.recordings[i];
        const Recording& b = reading.ring.recordings[i];
        EXPECT_EQ(a.name, b.name);
        EXPECT_EQ(a.name_bytes, b.name_bytes);
        EXPECT_EQ(a.name_from_table, b.name_from_table);
        EXPECT_EQ(a.frame_rate, b.frame_rate);
        EXPECT_EQ(std::tie(a.file_no, a.magic, a.head_confirmed, a.tail_confirmed, a.complete),
                  std::tie(b.file_no, b.magic, b.head_confirmed, b.tail_confirmed, b.complete));
        EXPECT_EQ(kov::recovery::block_sectors(handed.scan, a),
                  kov::recovery::block_sectors(reading.ring.scan, b));
      }
      // The names the table gives are there to be lost: the case tells.
      const bool named = std::any_of(handed.recordings.begin(), handed.recordings.end(),
                                     [](const Recording& r) { return r.name_from_table; });
      EXPECT_EQ(named, c.failing.empty() && !c.zeroed);
    }
  }
}

// The ring runs on over an old file: newer blocks end inside one of its
// blocks, or exactly at a block boundary inside it.
struct HalfwayCase {
  const char* label;
  uint32_t newer_payload;  // payload of the files that overwrite
};

class OverwrittenHalfway : public ::testing::TestWithParam<HalfwayCase> {};

TEST_P(OverwrittenHalfway, OldFileIsPartialWithExactlyItsSurvivingBlocks) {
  TempDir dir;
  kovsim::CardImage card(dir.file("card.img"), small_rings());
  kovsim::FileRecipe old;
  old.blocks = 3;
  old.payload_bytes = 20000;
  card.record_many(kovsim::kE, 6, old);
  kovsim::FileRecipe newer = old;
  newer.payload_bytes = GetParam().newer_payload;
  card.record(kovsim::kE, newer);

  // The scenario: exactly one file keeps some of its blocks and lost others.
  const kovsim::WrittenFile* cut = nullptr;
  for (const auto& f : card.files(kovsim::kE)) {
    auto gone = std::count_if(f.blocks.begin(), f.blocks.end(),
                              [](const kovsim::WrittenBlock& b) { return b.overwritten; });
    if (gone > 0 && gone < static_cast<long>(f.blocks.size())) {
      ASSERT_EQ(cut, nullptr);
      cut = &f;
    }
  }
  ASSERT_NE(cut, nullptr);
  const bool aligned = std::any_of(cut->blocks.begin(), cut->blocks.end(), [&](const auto& b) {
    return !b.overwritten && b.sector == card.write_position(kovsim::kE);
  });
  EXPECT_EQ(aligned, std::string(GetParam().label) == "aligned");

  check_type(card, kovsim::kE, false, false);
  Recovered r = recover(card.path(), kovsim::kE);
  const Recording* rec = find_recording(r, cut->file_no, cut->magic);
  ASSERT_NE(rec, nullptr);
  EXPECT_FALSE(rec->complete);
  EXPECT_FALSE(rec->head_confirmed);
  EXPECT_TRUE(rec->tail_confirmed);
}

INSTANTIATE_TEST_SUITE_P(Recovery, OverwrittenHalfway,
                         ::testing::Values(HalfwayCase{"aligned", 20000},
                                           HalfwayCase{"inside_a_block", 25000}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
