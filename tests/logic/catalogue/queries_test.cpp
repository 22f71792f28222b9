// The caller's questions about the loaded catalogues and the card's file
// table: lists, copy by index, lookup by name, start sector by name, flags,
// partition sizes.
#include <gtest/gtest.h>

#include "tests/logic/discovery/card_fixture.h"

namespace kovtest {
namespace {

class QueriesTest : public CardTest {
 protected:
  void write_entry(kovsim::CardImage& card, const kovsim::WrittenFile& f, uint32_t start,
                   uint8_t rate, uint32_t frames0, uint32_t bytes0, uint32_t bytes1) {
    const uint32_t frames[2] = {frames0, 7};
    const uint32_t bytes[2] = {bytes0, bytes1};
    auto e = kovsim::make_file_entry(f.name, start, rate, frames, bytes);
    card.write_file_entry(f.type, f.slot, e.data());
  }
  std::vector<uint8_t> info(uint32_t type, const std::string& name, int32_t* result) {
    std::vector<uint8_t> r(388, 0xEE);
    *result = KOV_Get_File_Info(h_, type, name.c_str(), r.data());
    return r;
  }
};

TEST_F(QueriesTest, ListsNamesSlotsWrappedSizesAndDurations) {
  kovsim::CardImage& card = make_card(1);
  card.record_many(kovsim::kE, 7);
  const auto& f = card.files(kovsim::kE);
  struct Row {
    uint32_t start;  // 0: no file, left out of the lists
    uint8_t rate;
    uint32_t frames0, bytes0, bytes1;
    uint32_t size, duration;
  } rows[] = {
      {f[0].start_sector, 30, 1790, 100, 200, 300, 60},
      {f[1].start_sector, 30, 1789, 0xFFFFFFF0u, 0x20, 0x10, 59},  // the sum wraps
      {0, 30, 900, 1, 1, 0, 0},
      {f[3].start_sector, 0, 500, 5, 6, 11, 0},  // no frame rate
      {f[4].start_sector, 1, 65535, 0, 0, 0, 65545},
      {f[5].start_sector, 25, 0, 9, 9, 18, 0},
      {f[6].start_sector, 30, 20, 0, 0, 0, 1},
  };
  for (size_t i = 0; i < 7; ++i)
    write_entry(card, f[i], rows[i].start, rows[i].rate, rows[i].frames0, rows[i].bytes0, rows[i].bytes1);
  ASSERT_EQ(discover(), 1);
  ASSERT_EQ(KOV_Get_File_Cnt(h_, 0), 7);

  std::vector<char> names(40 * 8, 'x');
  uint32_t numbers[8], sizes[8], durations[8];
  std::fill(durations, durations + 8, 0xEEEEEEEE);
  ASSERT_EQ(KOV_Get_File_List_tt(h_, 0, 7, names.data(), numbers, sizes, durations), 6);
  size_t out = 0;
  for (size_t i = 0; i < 7; ++i) {
    if (rows[i].start == 0) continue;
    SCOPED_TRACE(i);
    EXPECT_EQ(std::string(names.data() + 40 * out, f[i].name.size()), f[i].name);
    EXPECT_EQ(names[40 * out + 39], '\0');  // all 40 bytes copied
    EXPECT_EQ(numbers[out], f[i].slot);
    EXPECT_EQ(sizes[out], rows[i].size);
    EXPECT_EQ(durations[out], rows[i].duration);
    ++out;
  }
  EXPECT_EQ(durations[6], 0xEEEEEEEEu);
  // The short form writes no durations; a smaller count lists fewer.
  std::fill(durations, durations + 8, 0xEEEEEEEE);
  EXPECT_EQ(KOV_Get_File_List(h_, 0, 3, names.data(), numbers, sizes), 2);
  EXPECT_EQ(numbers[1], f[1].slot);
  EXPECT_EQ(durations[0], 0xEEEEEEEEu);
}

TEST_F(QueriesTest, ListCountsBeyondTheLoadOutOfRangeAndNonPositive) {
  kovsim::CardImage& card = make_card(1);
  card.record_many(kovsim::kE, 5);
  ASSERT_EQ(discover(), 1);
  ASSERT_EQ(KOV_Get_File_Cnt(h_, 0), 5);
  // Two fewer valid records on the next load: the last rejected record
  // stands at the new count, and the entry behind it is still the earlier
  // load's; both are listed when asked for.
  const auto& f = card.files(kovsim::kE);
  for (size_t i : {3u, 4u}) {
    auto bad = kovsim::make_file_entry("bad" + std::to_string(i), f[i].start_sector, 30, f[i].frames,
                                       f[i].bytes);
    card.write_file_entry(0, f[i].slot, bad.data());
  }
  ASSERT_EQ(KOV_Get_File_Cnt(h_, 0), 3);

  std::vector<char> names(40 * 6000);
  std::vector<uint32_t> numbers(6000, 0xEEEEEEEE), sizes(6000), durations(6000);
  EXPECT_EQ(KOV_Get_File_List_tt(h_, 0, 6000, names.data(), numbers.data(), sizes.data(),
                                 durations.data()),
            5);  // the count is cut to the 5000 positions there are
  EXPECT_EQ(std::string(names.data() + 40 * 3), "bad4");
  EXPECT_EQ(numbers[3], f[4].slot);
  EXPECT_EQ(std::string(names.data() + 40 * 4), f[4].name);
  EXPECT_EQ(numbers[4], f[4].slot);
  EXPECT_EQ(numbers[5], 0xEEEEEEEEu);
  for (int32_t count : {0, -1, INT32_MIN}) EXPECT_EQ(KOV_Get_File_List(h_, 0, count, names.data(), numbers.data(), sizes.data()), 0);
  EXPECT_EQ(KOV_Get_File_List(h_, 4, 10, names.data(), numbers.data(), sizes.data()), 0);
  EXPECT_EQ(KOV_Get_File_List(h_, 5, 10, names.data(), numbers.data(), sizes.data()), 0);
  EXPECT_EQ(numbers[5], 0xEEEEEEEEu);
  EXPECT_EQ(KOV_Get_File_List(h_, 0x100, 10, names.data(), numbers.data(), sizes.data()), 5);
}

TEST_F(QueriesTest, CopyByIndexTakesAnyPositionOfTheCatalogue) {
  kovsim::CardImage& card = make_card(1);
  card.record_many(kovsim::kP, 3);
  ASSERT_EQ(discover(), 1);
  ASSERT_EQ(KOV_Get_File_Cnt(h_, 2), 3);
  const std::vector<uint8_t> e = entry(2, 1);
  EXPECT_EQ(name_of(e), card.files(kovsim::kP)[1].name);
  EXPECT_EQ(u32_at(e, 384), 1u);
  EXPECT_EQ(entry(2, 3), std::vector<uint8_t>(388, 0));  // beyond the load
  EXPECT_EQ(entry(1, 0), std::vector<uint8_t>(388, 0));  // never loaded
  for (auto [type, index] : {std::pair<uint32_t, int32_t>{5, 0}, {2, 5000}, {2, -1}, {0xFF, 1}}) {
    std::vector<uint8_t> r(388, 0xEE);
    EXPECT_EQ(KOV_Get_File_Index_Info(h_, type, 0, index, r.data()), 0) << type << " " << index;
    EXPECT_EQ(r, std::vector<uint8_t>(388, 0xEE));
  }
}

// Names that share prefixes: "E01_20261222_AAA1", "..._AAB2", "..._AAA3",
// "..._AAC4".
TEST_F(QueriesTest, LookupByNameNewestFirstStartSectorOldestFirst) {
  kovsim::CardImage& card = make_card(1);
  for (const char* n : {"E01_20261222_AAA1", "E01_20261222_AAB2", "E01_20261222_AAA3", "E01_20261222_AAC4"})
    card.record(kovsim::kE, {.name = n});
  const auto& f = card.files(kovsim::kE);
  // On parts of the test's own, so that the start sector the lookup stores
  // for the playback can be read.
  OwnDiscovery d;
  ASSERT_EQ(d.discover(), 1);
  auto info = [&d](uint8_t type, const std::string& name, int32_t* result) {
    std::vector<uint8_t> r(388, 0xEE);
    *result = kov::get_file_info(d.card, d.summary, type, name.c_str(), r.data());
    return r;
  };
  uint32_t start = 0xEEEEEEEE;  // the playback's start, as the lookup leaves it
  auto pb_pos = [&d, &start](uint8_t type, const std::string& name) {
    return kov::get_pb_pos(*d.cats, &start, type, name.c_str());
  };

  int32_t result = -1;
  std::vector<uint8_t> r = info(0, "E01_20261222_AAA", &result);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(name_of(r), f[2].name);  // the newest that begins with it
  EXPECT_EQ(u32_at(r, 40), f[2].start_sector);
  EXPECT_EQ(u32_at(r, 384), 0u);  // the card's bytes, not a slot number
  // Absent, and a name longer than the name field that begins like one.
  r = info(0, "E01_20261222_AAD", &result);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(r, std::vector<uint8_t>(388, 0xEE));
  // An empty name matches the first slot read: the newest file.
  EXPECT_EQ(name_of(info(0, "", &result)), f[3].name);

  // Start sector: from the catalogue, oldest position first.
  EXPECT_EQ(pb_pos(0, "E01_20261222_AAA"), 0u) << "nothing loaded yet";
  ASSERT_EQ(d.load(0), 4);
  EXPECT_EQ(pb_pos(0, "E01_20261222_AAA"), f[0].start_sector);
  EXPECT_EQ(start, f[0].start_sector);
  EXPECT_EQ(pb_pos(0, "E01_20261222_AAC4"), f[3].start_sector);
  EXPECT_EQ(pb_pos(0, "E01_20261222_AAD"), 0u);
  EXPECT_EQ(pb_pos(5, ""), 0u);
  EXPECT_EQ(start, f[3].start_sector);
  EXPECT_EQ(pb_pos(0, ""), f[0].start_sector);
  // Every position is searched: past the loaded count, an empty position
  // matches the empty name only, and a match without a start sector gives 0.
  EXPECT_EQ(pb_pos(1, ""), 0u);
  EXPECT_EQ(start, 0u);
}

TEST_F(QueriesTest, LookupByNameReadsTheCardWithoutTheOpenFilePatch) {
  kovsim::CardOptions o;
  o.close_chains = true;
  kovsim::CardImage& card = make_card(1, o);
  card.record(kovsim::kR);
  const kovsim::WrittenFile& open = card.record(kovsim::kR, {.open = true});
  int32_t result = -1;
  EXPECT_EQ(info(1, open.name, &result), std::vector<uint8_t>(388, 0xEE));
  EXPECT_EQ(result, 0) << "no card known";
  ASSERT_EQ(discover(), 1);
  ASSERT_EQ(KOV_Get_File_Cnt(h_, 1), 2);
  EXPECT_NE(u16_at(entry(1, 1), 68), 0);  // patched in the catalogue
  std::vector<uint8_t> r = info(1, open.name, &result);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(u16_at(r, 68), 0);
  EXPECT_EQ(u32_at(r, 100), 0u);
  // Type 4 has no newest block: sector 0 holds no file number, nothing is
  // searched.
  r = info(4, "", &result);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(r, std::vector<uint8_t>(388, 0xEE));
}

TEST_F(QueriesTest, LookupByNameExaminesAtMostTheTablesSlots) {
  kovsim::CardImage& card = make_card(1);
  card.record_many(kovsim::kM, 3);
  ASSERT_EQ(discover(), 1);
  // A newest block with a bogus file number: the search still ends after
  // the 10000 slots of the table, oldest slots included.
  uint32_t newest = 0;
  ASSERT_EQ(kov_discovered_newest(3, &newest), 1);
  card.patch_u32(newest, 36, 0xFFFFFFF0u);
  int32_t result = -1;
  EXPECT_EQ(info(3, "M-none", &result), std::vector<uint8_t>(388, 0xEE));
  EXPECT_EQ(result, 1);
  // Number 0xFFFFFFEF is slot 7295 - 16 = 7279, and 10000 numbers down
  // from it cover every slot, file 1's slot 0 among them.
  EXPECT_EQ(name_of(info(3, card.files(kovsim::kM)[0].name, &result)), card.files(kovsim::kM)[0].name);
}

// A stored name that fills all 40 bytes of its field, and a given name of 41
// bytes that begins with it: the 41st byte would be compared with the byte
// behind the field (the start sector's low byte), so such names never match.
TEST_F(QueriesTest, NameLongerThanTheFieldNeverMatches) {
  kovsim::CardImage& card = make_card(1);
  const std::string full = "E01_20261222_" + std::string(27, 'Q');
  ASSERT_EQ(full.size(), 40u);
  const kovsim::WrittenFile& f = card.record(kovsim::kE, {.name = full});
  const char behind = static_cast<char>(f.start_sector & 0xFF);
  ASSERT_NE(behind, 0);
  ASSERT_EQ(discover(), 1);
  ASSERT_EQ(KOV_Get_File_Cnt(h_, 0), 1);
  int32_t result = -1;
  EXPECT_EQ(info(0, full + behind, &result), std::vector<uint8_t>(388, 0xEE));
  EXPECT_EQ(result, 1);
  EXPECT_EQ(KOV_Get_PB_Pos(h_, 0, (full + behind).c_str()), 0u);
  // The 40 bytes themselves match.
  EXPECT_EQ(u32_at(info(0, full, &result), 40), f.start_sector);
  EXPECT_EQ(KOV_Get_PB_Pos(h_, 0, full.c_str()), f.start_sector);
}

TEST_F(QueriesTest, FlagsAndPartitionSizes) {
  uint32_t s[5] = {9, 9, 9, 9, 9};
  uint8_t fl[5] = {9, 9, 9, 9, 9};
  EXPECT_EQ(KOV_Get_PartitionSize(h_, &s[0], &s[1], &s[2], &s[3], &s[4]), 1);
  EXPECT_EQ(KOV_Get_File_Flag(h_, &fl[0], &fl[1], &fl[2], &fl[3], &fl[4]), 1);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(s[i], 0u) << i;
  EXPECT_EQ((std::vector<uint8_t>(fl, fl + 5)), (std::vector<uint8_t>{0, 0, 0, 0, 9}));

  kovsim::CardOptions o;
  o.ring_start = {550000, 600000, 700000, 2600000};
  o.ring_end = {599999, 699999, 2550000, 2600001};
  make_card(1, o).record(kovsim::kP);
  ASSERT_EQ(discover(), 1);
  KOV_Get_File_Cnt(h_, 2);
  KOV_Get_PartitionSize(h_, &s[0], &s[1], &s[2], &s[3], &s[4]);
  for (int t = 0; t < 4; ++t) EXPECT_EQ(s[t], size_units(o.ring_start[t], o.ring_end[t])) << t;
  EXPECT_EQ(s[2], 925u);
  EXPECT_EQ(s[4], 0u);
  KOV_Get_File_Flag(h_, &fl[0], &fl[1], &fl[2], &fl[3], &fl[4]);
  EXPECT_EQ((std::vector<uint8_t>(fl, fl + 5)), (std::vector<uint8_t>{0, 0, 1, 0, 9}));
}

}  // namespace
}  // namespace kovtest
