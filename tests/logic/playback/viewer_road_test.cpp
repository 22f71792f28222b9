// The whole road of a viewer on a simulated card: discovery, catalogue,
// file lookup, playback with a seek, stop, de-initialisation.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "playback_support.h"

namespace kovtest {
namespace {

using kovsim::FileRecipe;
using kovsim::WrittenFile;

class ViewerRoad : public PlaybackTest {
 protected:
  uint8_t discover() {
    uint8_t drive = 0;
    uint8_t version[KOV_VERSION_RECORD_BYTES];
    EXPECT_EQ(KOV_Check_Kov_Device(h_, &drive, version), 0);
    return drive;
  }
  // The names the catalogue lists for a type.
  std::vector<std::string> listed(uint32_t type) {
    const int32_t count = KOV_Get_File_Cnt(h_, type);
    std::vector<std::string> names;
    if (count <= 0) return names;
    std::vector<char> raw(size_t(count) * KOV_FILE_NAME_BYTES);
    std::vector<uint32_t> numbers(count), sizes(count);
    const int32_t n = KOV_Get_File_List(h_, type, count, raw.data(), numbers.data(), sizes.data());
    for (int32_t i = 0; i < n; ++i)
      names.emplace_back(raw.data() + i * KOV_FILE_NAME_BYTES,
                         strnlen(raw.data() + i * KOV_FILE_NAME_BYTES, KOV_FILE_NAME_BYTES));
    return names;
  }
};

TEST_F(ViewerRoad, EveryListedFilePlaysAsRecorded) {
  kovsim::CardOptions options;
  options.ring_end[kovsim::kE] = options.ring_start[kovsim::kE] + 150;  // E wraps
  kovsim::CardImage& card = make_card(options);
  card.record_many(kovsim::kE, 10, FileRecipe{.blocks = 3, .packets_per_block = 4, .payload_bytes = 900});
  card.record(kovsim::kE, FileRecipe{.blocks = 2, .open = true});
  for (uint32_t type : {kovsim::kR, kovsim::kP, kovsim::kM}) {
    card.record(type, FileRecipe{.blocks = 2});
    FileRecipe big;
    big.block_data_limit = 3000000;
    for (uint32_t i = 0; i < 6; ++i)
      big.packets.push_back(make_packet(i % 3, 1 + i % 2, 0, 100 * i, 600000, type * 10 + i));
    card.record(type, big);  // blocks of two chunks
    card.record(type, FileRecipe{.blocks = 3, .open = true});
  }
  ASSERT_TRUE(card.ring_wrapped(kovsim::kE));

  ASSERT_EQ(discover(), kCardDrive);
  for (uint32_t type : {kovsim::kE, kovsim::kR, kovsim::kP, kovsim::kM}) {
    std::map<std::string, const WrittenFile*> by_name;
    for (const WrittenFile* f : card.surviving_files(type)) by_name[f->name] = f;
    const std::vector<std::string> names = listed(type);
    // On a wrapped ring the catalogue starts behind the file found at the
    // ring's start, so it may list fewer files than survive.
    ASSERT_FALSE(names.empty()) << type;
    if (!card.ring_wrapped(type)) {
      ASSERT_EQ(names.size(), by_name.size()) << type;
    }
    for (const std::string& name : names) {
      ASSERT_EQ(by_name.count(name), 1u) << name;
      const WrittenFile& f = *by_name[name];
      const uint32_t start = KOV_Get_PB_Pos(h_, type, name.c_str());
      ASSERT_EQ(start, f.start_sector) << name;
      KOV_PB_Start(h_, 0, 0, start);
      int32_t status = 0;
      expect_same_packets(read_until_status(&status), packets_of(f.blocks), name);
      EXPECT_EQ(status, f.open ? 3 : 2) << name;
    }
  }

  // A seek in the middle of a file, then on to its end, then a stop.
  const WrittenFile& f = card.files(kovsim::kR)[0];
  ASSERT_EQ(KOV_Get_PB_Pos(h_, kovsim::kR, f.name.c_str()), f.start_sector);
  KOV_PB_Start(h_, 0, 0, f.start_sector);
  ASSERT_TRUE(delivered(read()));
  uint32_t stamp = 0;
  ASSERT_EQ(KOV_Set_Seek_Pos(h_, 2, 255, &stamp), 1);
  EXPECT_EQ(stamp, f.blocks[1].packets[0].stamp);
  int32_t status = 0;
  expect_same_packets(read_until_status(&status), packets_of(f.blocks, 1), "after the seek");
  EXPECT_EQ(status, 2);
  KOV_PB_Stop(h_);
  EXPECT_EQ(read().status, 4);
  KOV_PB_DeInit(h_);
  // The session has no device any more: a new start on the same file reads
  // nothing, and a step without packet is all a frame read does (the
  // release itself is held on a session of its own, FrameStatus).
  KOV_PB_Start(h_, 0, 0, f.start_sector);
  const Frame after = read();
  EXPECT_EQ(after.status, 0);
  EXPECT_EQ(after.size, 0u);
  EXPECT_EQ(after.channel, 0xEE);
}

// The make-file entry points on a card: the lookup decides, the (empty)
// conversion writes nothing, and only names of the four types are taken.
TEST_F(ViewerRoad, MakeFileEntryPoints) {
  kovsim::CardImage& card = make_card();
  const WrittenFile& e = card.record(kovsim::kE);
  const WrittenFile& m = card.record(kovsim::kM);
  ASSERT_EQ(discover(), kCardDrive);
  int a = 0, b = 0;
  struct Case {
    std::string name;
    int32_t play;
  } cases[] = {{e.name, 1}, {m.name, 1}, {"R99_20000101_000000", 1}, {"P", 1},
               {"X01_20261222_100001", 0}, {"e01_20261222_100001", 0}, {"", 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(KOV_Make_Play_File(h_, c.name.c_str(), &a, &b), c.play) << c.name;
    EXPECT_EQ(KOV_Make_Avi_File(h_, c.name.c_str()), 0) << c.name;
  }
  EXPECT_EQ(KOV_Stop_Make_Play_File(h_), 1);
  EXPECT_EQ(KOV_Make_Play_File(h_, e.name.c_str(), &a, &b), 1);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(KOV_Make_Play_File(nullptr, e.name.c_str(), &a, &b), 0);
}

// The file-playback entry points leave a running session exactly as it was.
TEST_F(ViewerRoad, FatPlaybackEntryPointsDoNothing) {
  kovsim::CardImage& card = make_card();
  const WrittenFile& f = card.record(kovsim::kE, FileRecipe{.blocks = 2});
  card.record(kovsim::kE);
  ASSERT_EQ(discover(), kCardDrive);
  KOV_PB_Start(h_, 0, 0, f.start_sector);
  std::vector<Frame> got = {read()};
  KOV_FAT_PB_Start(h_, 1, 2);
  KOV_FAT_PB_Stop(h_);
  int32_t status = 0;
  for (Frame& fr : read_until_status(&status)) got.push_back(fr);
  expect_same_packets(got, packets_of(f.blocks), "around the file-playback calls");
  EXPECT_EQ(status, 2);
}

}  // namespace
}  // namespace kovtest
