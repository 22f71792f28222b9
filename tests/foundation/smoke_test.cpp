/*
 * Creates one handle and deletes it.
 */
#include <gtest/gtest.h>

#include "api/kov_lib.h"

TEST(Smoke, CreateDelete) {
  KOV_HANDLE h = KOV_Create();
  // A null handle ends the test before KOV_Delete.
  ASSERT_NE(h, nullptr);
  KOV_Delete(h);
}
