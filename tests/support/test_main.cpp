// Test programs never touch a real disk: with any KOV_DRIVE_ variable set,
// a drive that is not mapped to an image file does not exist.
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
  setenv("KOV_DRIVE_GUARD", "1", 0);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
