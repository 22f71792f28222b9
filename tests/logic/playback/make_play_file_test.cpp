// The PC folder and the make-file operations, on a part of the state each
// test builds for itself.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "api/kov_lib.h"
#include "logic/playback/make_play_file.h"

namespace {

// The make-file operations' part of the state as loading leaves it: no stop
// asked for, the default folder.
kov::PlayFileState files_at_load() {
  kov::PlayFileState files{};
  std::memcpy(files.pc_folder, kov::kDefaultPcFolder, sizeof kov::kDefaultPcFolder);
  return files;
}

class PcFolder : public ::testing::Test {
 protected:
  // All 1024 bytes of the stored folder.
  std::string stored() const { return std::string(files_.pc_folder, 1024); }
  static std::string padded(const std::string& text) {
    std::string s = text;
    s.resize(1024, '\0');
    return s;
  }
  kov::PlayFileState files_ = files_at_load();
};

TEST_F(PcFolder, StoresPathsUnchangedAndZeroFillsTheRest) {
  struct Case {
    std::string path;
  } cases[] = {{"D:\\x"}, {""}, {"D:\\with trailing blank "}, {"no\\backslash"},
               {std::string(1023, 'a')}};
  for (const Case& c : cases) {
    ASSERT_EQ(kov::set_pc_folder(files_, "C:\\a much longer folder than the default one\\"), 1);
    EXPECT_EQ(kov::set_pc_folder(files_, c.path.c_str()), 1) << c.path.size();
    EXPECT_EQ(stored(), padded(c.path)) << c.path.size();
  }
}

TEST_F(PcFolder, RefusedPathsLeaveTheFolder) {
  ASSERT_EQ(kov::set_pc_folder(files_, "D:\\kept\\"), 1);
  const std::string too_long(1024, 'b');
  const std::string much_too_long(5000, 'c');
  for (const char* path : {" D:\\blank\\", " ", too_long.c_str(), much_too_long.c_str()}) {
    EXPECT_EQ(kov::set_pc_folder(files_, path), 0) << std::strlen(path);
    EXPECT_EQ(stored(), padded("D:\\kept\\"));
  }
  EXPECT_EQ(KOV_Set_Pcfolder(nullptr, "D:\\other\\"), 0);
  EXPECT_EQ(stored(), padded("D:\\kept\\"));
}

TEST(MakeFile, WithoutACardEveryMakeFails) {
  kov::PlayFileState files = files_at_load();
  const kov::CardIdentity no_card{};
  const kov::TypeSummary summary[4] = {};
  const kov::PlayFileParts parts{files, no_card, summary};
  int dummy1 = 0, dummy2 = 0;
  for (const char* name : {"E01_20261222_100001", "R01_20261222_100001", "M", "P"}) {
    EXPECT_EQ(kov::make_play_file(parts, name, &dummy1, &dummy2), 0) << name;
    EXPECT_EQ(kov::make_avi_file(parts, name), 0) << name;
  }
  EXPECT_EQ(kov::stop_make_play_file(files), 1);
  EXPECT_EQ(files.play_file_stop, 1);
  EXPECT_EQ(kov::make_play_file(parts, "E01", &dummy1, &dummy2), 0);
  EXPECT_EQ(files.play_file_stop, 0);  // cleared at the start of every make
}

}  // namespace
