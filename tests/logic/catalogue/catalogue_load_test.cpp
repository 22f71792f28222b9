// Loading a type's file table into its catalogue (KOV_Get_File_Cnt).
#include <gtest/gtest.h>

#include "logic/catalogue/queries.h"
#include "tests/logic/discovery/card_fixture.h"

namespace kovtest {
namespace {

// What a catalogue load works on, built by the test: which drive holds the
// card, the bounds of the four ring types, the scan's totals and catalogues
// of their own (zeroed, as at load). The bounds are set, not searched.
struct LoadParts : OwnDiscovery {
  // The card on `drive`, with the range of numbers its files of each type
  // cover, as the simulator wrote them and bounds discovery finds them.
  void know(uint8_t drive, const kovsim::CardImage& image) {
    card.card_drive = drive;
    for (uint32_t t = 0; t < 4; ++t)
      summary[t].last_file = image.files(t).empty() ? 0 : image.files(t).back().file_no;
  }
  std::array<uint8_t, 4> flags() const {
    std::array<uint8_t, 4> f{};
    EXPECT_EQ(kov::get_file_flag(*cats, &f[0], &f[1], &f[2], &f[3]), 1);
    return f;
  }
};

class LoadTest : public CardTest {
 protected:
  // Rewrites the entry of a recorded file under another name.
  void rename_entry(kovsim::CardImage& card, const kovsim::WrittenFile& f, const std::string& name) {
    auto e = kovsim::make_file_entry(name, f.start_sector, f.frame_rate, f.frames, f.bytes);
    card.write_file_entry(f.type, f.slot, e.data());
  }
  void expect_entry_is(const std::vector<uint8_t>& e, const kovsim::WrittenFile& f) {
    EXPECT_EQ(name_of(e), f.name);
    EXPECT_EQ(u32_at(e, 40), f.start_sector);
    EXPECT_EQ(e[52], f.frame_rate);
    EXPECT_EQ(u16_at(e, 68), static_cast<uint16_t>(f.frames[0]));
    EXPECT_EQ(u16_at(e, 70), static_cast<uint16_t>(f.frames[1]));
    EXPECT_EQ(u32_at(e, 100), f.bytes[0]);
    EXPECT_EQ(u32_at(e, 104), f.bytes[1]);
    EXPECT_EQ(u32_at(e, 384), f.slot);
  }
  std::array<uint8_t, 4> flags() {
    std::array<uint8_t, 4> f{};
    uint8_t unused = 0xEE;
    EXPECT_EQ(KOV_Get_File_Flag(h_, &f[0], &f[1], &f[2], &f[3], &unused), 1);
    EXPECT_EQ(unused, 0xEE);
    return f;
  }
};

TEST_F(LoadTest, AllValidRecordsOldestFirstWithTheirSlots) {
  kovsim::CardImage& card = make_card(1);
  card.record_many(kovsim::kE, 4);
  card.record_many(kovsim::kM, 2, {.frame_rate = 15});
  ASSERT_EQ(discover(), 1);
  EXPECT_EQ(flags(), (std::array<uint8_t, 4>{0, 0, 0, 0}));
  for (uint32_t t : {kovsim::kE, kovsim::kM}) {
    SCOPED_TRACE(t);
    const auto& files = card.files(t);
    ASSERT_EQ(KOV_Get_File_Cnt(h_, t), static_cast<int32_t>(files.size()));
    for (size_t i = 0; i < files.size(); ++i) expect_entry_is(entry(t, static_cast<int32_t>(i)), files[i]);
  }
  EXPECT_EQ(flags(), (std::array<uint8_t, 4>{1, 0, 0, 1}));
  // Only the low byte of the type counts.
  EXPECT_EQ(KOV_Get_File_Cnt(h_, 0x303), 2);
}

TEST_F(LoadTest, RejectedRecordsLeaveNoGapAndTheLastOneStaysBehindTheCount) {
  kovsim::CardImage& card = make_card(1);
  card.record_many(kovsim::kE, 5);
  const auto& f = card.files(kovsim::kE);
  rename_entry(card, f[1], "E_01_20261222_10002");  // underscore at byte 1, not 3
  rename_entry(card, f[4], "R01_20261222_100005");  // another type's letter
  ASSERT_EQ(discover(), 1);
  ASSERT_EQ(KOV_Get_File_Cnt(h_, 0), 3);
  expect_entry_is(entry(0, 0), f[0]);
  expect_entry_is(entry(0, 1), f[2]);
  expect_entry_is(entry(0, 2), f[3]);
  const std::vector<uint8_t> rejected = entry(0, 3);
  EXPECT_EQ(name_of(rejected), "R01_20261222_100005");
  EXPECT_EQ(u32_at(rejected, 384), f[4].slot);
  // The lists look at start_sector only, so the rejected record is listed
  // when the caller asks for one more, and the start-sector search finds it.
  std::vector<char> names(40 * 4);
  uint32_t numbers[4], sizes[4];
  EXPECT_EQ(KOV_Get_File_List(h_, 0, 4, names.data(), numbers, sizes), 4);
  EXPECT_EQ(numbers[3], f[4].slot);
  EXPECT_EQ(KOV_Get_PB_Pos(h_, 0, "R01_"), f[4].start_sector);
}

TEST_F(LoadTest, OnlyRejectedRecordsCountZeroButTheLetterSetsTheFlag) {
  kovsim::CardImage& card = make_card(1);
  card.record_many(kovsim::kR, 2);
  for (const kovsim::WrittenFile& f : card.files(kovsim::kR)) rename_entry(card, f, "RXX-2026");
  ASSERT_EQ(discover(), 1);
  EXPECT_EQ(KOV_Get_File_Cnt(h_, 1), 0);
  EXPECT_EQ(u32_at(entry(1, 0), 384), card.files(kovsim::kR)[1].slot);
  EXPECT_EQ(flags(), (std::array<uint8_t, 4>{0, 1, 0, 0}));
}

TEST_F(LoadTest, NothingLoadsWithoutACardForTypeFourOrFromAnEmptyRange) {
  kovsim::CardImage& card = make_card(1);
  card.record_many(kovsim::kE, 2);
  LoadParts parts;
  parts.know(0, card);
  EXPECT_EQ(parts.load(0), 0);  // no card known yet
  EXPECT_EQ(parts.entry(0, 0), std::vector<uint8_t>(388, 0));
  parts.know(1, card);
  // Flags that describe something else entirely stay as they are.
  parts.cats->type_present[0] = 0;
  parts.cats->type_present[2] = 1;
  for (uint8_t t : {1, 4, 5}) {
    SCOPED_TRACE(t);
    EXPECT_EQ(parts.load(t), 0);
    EXPECT_EQ(parts.flags(), (std::array<uint8_t, 4>{0, 0, 1, 0}));
  }
  for (int32_t i : {0, 4999}) EXPECT_EQ(parts.entry(4, i), std::vector<uint8_t>(388, 0));
  EXPECT_EQ(parts.load(0), 2);
  EXPECT_EQ(parts.flags(), (std::array<uint8_t, 4>{1, 0, 0, 0}));
}

TEST_F(LoadTest, SlotReadFailureHalfwayKeepsWhatWasWrittenAndTheFlags) {
  kovsim::CardImage& card = make_card(1);
  card.record_many(kovsim::kE, 6);
  LoadParts parts;
  parts.know(1, card);
  ASSERT_EQ(parts.load(0), 6);
  const auto& f = card.files(kovsim::kE);
  rename_entry(card, f[0], "E99_20261222_RENAMED");
  // Slots from 3 on can no longer be read.
  card.truncate(uint64_t{499042 + 3} * 512);
  parts.cats->type_present[3] = 1;
  EXPECT_EQ(parts.load(0), 0);
  EXPECT_EQ(name_of(parts.entry(0, 0)), "E99_20261222_RENAMED");
  expect_entry_is(parts.entry(0, 4), f[4]);
  EXPECT_EQ(parts.flags(), (std::array<uint8_t, 4>{1, 0, 0, 1}));
}

// More than the table's 10000 slots of numbers: the load reads the newest
// 10000 numbers (the slots wrap past 9999) and keeps the newest 5000 valid
// records. The newest file is still open; its patch goes to the last valid
// record.
TEST_F(LoadTest, LongRangeKeepsTheNewestFiveThousandAndWrapsPastSlot9999) {
  kovsim::CardOptions o;
  o.close_chains = true;
  kovsim::CardImage& card = make_card(1, o);
  const kovsim::FileRecipe tiny{.blocks = 1, .packets_per_block = 1, .payload_bytes = 16,
                              .zero_payload = true};
  card.record_many(kovsim::kE, 10004, tiny);
  kovsim::FileRecipe open = tiny;
  open.open = true;
  open.packets_per_block = 3;
  card.record(kovsim::kE, open);
  const auto& files = card.files(kovsim::kE);
  ASSERT_EQ(files.size(), 10005u);
  // A rejected record among the newest: file 10003, slot 2.
  const kovsim::WrittenFile* spoiled = card.file(kovsim::kE, 10003);
  rename_entry(card, *spoiled, "Ex");

  OwnDiscovery d;
  ASSERT_EQ(d.discover(), 1);
  ASSERT_EQ(d.summary[0].last_file, 10005u);
  ASSERT_EQ(d.summary[0].first_file, 0u);
  ASSERT_EQ(d.totals.scan_type, 0);
  ASSERT_EQ(d.load(0), 5000);

  // The 5000 newest valid files, oldest first.
  std::vector<const kovsim::WrittenFile*> want;
  for (auto it = files.rbegin(); it != files.rend() && want.size() < 5000; ++it)
    if (it->file_no != spoiled->file_no) want.insert(want.begin(), &*it);
  ASSERT_EQ(want.front()->file_no, 5005u);
  for (int32_t i : {0, 1, 4993, 4994, 4995, 4996, 4998}) {
    SCOPED_TRACE(i);
    expect_entry_is(d.entry(0, i), *want[i]);
  }
  const std::vector<uint8_t> last = d.entry(0, 4999);
  EXPECT_EQ(name_of(last), files.back().name);
  EXPECT_EQ(u32_at(last, 384), 4u);
  EXPECT_EQ(u16_at(last, 68), files.back().frames[0]);
  EXPECT_EQ(u32_at(last, 100), files.back().bytes[0]);
  EXPECT_EQ(u32_at(last, 104), files.back().bytes[1]);
  EXPECT_GT(files.back().bytes[0], 0u);

  // A list of more than the 5000 positions gives all 5000, the last one too.
  std::vector<char> names(40 * 6000);
  std::vector<uint32_t> slots(6000, 0xEEEEEEEE);
  EXPECT_EQ(kov::get_file_list(*d.cats, 0, 6000, names.data(), slots.data(), nullptr, nullptr), 5000);
  EXPECT_EQ(std::string(names.data() + 40 * 4999, 40).c_str(), files.back().name);
  EXPECT_EQ(slots[4999], 4u);
  EXPECT_EQ(slots[5000], 0xEEEEEEEEu);

  // The lookup by name reads the same 10000 numbers, newest first: the
  // oldest of them (slot 5) is found; the slot of the one before it (slot 4)
  // now holds the newest file's entry.
  struct Lookup {
    const std::string& name;
    bool found;
  } lookups[] = {{files[5].name, true}, {files[4].name, false}};
  for (const Lookup& l : lookups) {
    SCOPED_TRACE(l.name);
    std::vector<uint8_t> record(388, 0xEE);
    EXPECT_EQ(kov::get_file_info(d.card, d.summary, 0, l.name.c_str(), record.data()), 1);
    EXPECT_EQ(name_of(record) == l.name, l.found);
    if (!l.found) {
      EXPECT_EQ(record, std::vector<uint8_t>(388, 0xEE));
    }
  }
}

}  // namespace
}  // namespace kovtest
