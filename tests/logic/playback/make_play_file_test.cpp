// The PC folder and the make-file entry points.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "api/kov_lib.h"
#include "api/library_state.h"

namespace {

// The folder lives in the global kov::g_state, not in the handle, so the tests set it through the
// API and read it back from there.
class PcFolder : public ::testing::Test {
 protected:
  void SetUp() override { h_ = KOV_Create(); }
  void TearDown() override { KOV_Delete(h_); }
  // All 1024 bytes of the stored folder.
  std::string stored() const { return std::string(kov::g_state.pc_folder, 1024); }
  // Fills up to the full 1024 bytes, so a comparison also covers what lies behind the terminator:
  // "D:\x" is 4 characters and 1020 zeros.
  static std::string padded(const std::string& text) {
    std::string s = text;
    s.resize(1024, '\0');
    return s;
  }
  KOV_HANDLE h_ = nullptr;
};

TEST_F(PcFolder, DefaultAtLoad) { EXPECT_EQ(stored(), padded("C:\\ZozurEdu\\")); }

TEST_F(PcFolder, StoresPathsUnchangedAndZeroFillsTheRest) {
  struct Case {
    std::string path;
  } cases[] = {{"D:\\x"}, {""}, {"D:\\with trailing blank "}, {"no\\backslash"},
               {std::string(1023, 'a')}};
  for (const Case& c : cases) {
    // The longer path goes in first, so a short one that failed to clear the rest would leave its
    // tail behind.
    ASSERT_EQ(KOV_Set_Pcfolder(h_, "C:\\a much longer folder than the default one\\"), 1);
    EXPECT_EQ(KOV_Set_Pcfolder(h_, c.path.c_str()), 1) << c.path.size();
    EXPECT_EQ(stored(), padded(c.path)) << c.path.size();
  }
}

TEST_F(PcFolder, RefusedPathsLeaveTheFolder) {
  ASSERT_EQ(KOV_Set_Pcfolder(h_, "D:\\kept\\"), 1);
  // One character more than the longest accepted path, 1023, which leaves one byte for the
  // terminating zero.
  const std::string too_long(1024, 'b');
  const std::string much_too_long(5000, 'c');
  for (const char* path : {" D:\\blank\\", " ", too_long.c_str(), much_too_long.c_str()}) {
    EXPECT_EQ(KOV_Set_Pcfolder(h_, path), 0) << std::strlen(path);
    EXPECT_EQ(stored(), padded("D:\\kept\\"));
  }
  EXPECT_EQ(KOV_Set_Pcfolder(nullptr, "D:\\other\\"), 0);
  EXPECT_EQ(stored(), padded("D:\\kept\\"));
}

TEST(MakeFile, WithoutACardEveryMakeFails) {
  KOV_HANDLE h = KOV_Create();
  int dummy1 = 0, dummy2 = 0;
  for (const char* name : {"E01_20261222_100001", "R01_20261222_100001", "M", "P"}) {
    EXPECT_EQ(KOV_Make_Play_File(h, name, &dummy1, &dummy2), 0) << name;
    EXPECT_EQ(KOV_Make_Avi_File(h, name), 0) << name;
  }
  // The stop request succeeds with no make running and leaves its flag set, which the next make
  // must clear even though it fails.
  EXPECT_EQ(KOV_Stop_Make_Play_File(h), 1);
  EXPECT_EQ(kov::g_state.play_file_stop, 1);
  EXPECT_EQ(KOV_Make_Play_File(h, "E01", &dummy1, &dummy2), 0);
  EXPECT_EQ(kov::g_state.play_file_stop, 0);  // cleared at the start of every make
  KOV_Delete(h);
}

}  // namespace
