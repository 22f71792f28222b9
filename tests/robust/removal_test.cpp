// The card goes away, shrinks or changes between the library's calls during
// playback. Every call returns at once with a defined status; the waits of
// the frame reader are counted by the in-memory backend, not slept.
#include <gtest/gtest.h>

#include "tests/robust/robust_fixture.h"

namespace kovrobust {
namespace {

class Removal : public CardFixture {
 protected:
  const kovsim::WrittenFile* first = nullptr;

  // Two E files; playback of the first has delivered its first packet.
  void start_playing() {
    first = &card->record(kovsim::kE, small_file());
    card->record(kovsim::kE, small_file());
    insert();
    ASSERT_EQ(check(), 1);
    ASSERT_EQ(KOV_Get_File_Cnt(h, 0), 2);
    ASSERT_EQ(KOV_Get_PB_Pos(h, 0, first->name.c_str()), first->start_sector);
    KOV_PB_Start(h, 0, 0, first->start_sector);
    Frame f = frame();
    ASSERT_EQ(f.status, 0);
    ASSERT_EQ(f.size, first->blocks[0].packets[0].size);
  }

  // The rest of the loaded block comes from memory; then no block can be
  // loaded: status 3 with the failure report, after the wait of `wait_ms`.
  void expect_dead_position(uint32_t wait_ms) {
    const size_t left = first->blocks[0].packets.size() - 1;
    for (size_t i = 0; i < left; ++i) {
      Frame f = frame();
      EXPECT_EQ(f.status, 0);
      EXPECT_EQ(f.size, first->blocks[0].packets[i + 1].size);
    }
    for (int i = 0; i < 5; ++i) {
      const uint64_t slept = kovmem::counters().slept_ms;
      Frame f = frame();
      EXPECT_EQ(f.status, 3);
      EXPECT_EQ(f.size, 1024u);
      EXPECT_EQ(f.channel, 8);
      EXPECT_EQ(f.kind, 6);
      EXPECT_EQ(kovmem::counters().slept_ms - slept, wait_ms);
    }
  }

  void expect_no_card_operations_refuse() {
    EXPECT_EQ(KOV_Get_File_Cnt(h, 0), 0);
    uint8_t record[KOV_FILE_ENTRY_BYTES];
    EXPECT_EQ(KOV_Get_File_Info(h, 0, first->name.c_str(), record), 0);
    EXPECT_EQ(KOV_Format(h), 0);
    char data[4] = {1, 2, 3, 4};
    EXPECT_EQ(KOV_SetConfig(h, data, 4), 0);
    uint8_t e, r, p, m, unused;
    KOV_Get_File_Flag(h, &e, &r, &p, &m, &unused);
    EXPECT_EQ(e | r | p | m, 0);
    EXPECT_EQ(frame().status, 4);
  }
};

TEST_F(Removal, ImageTruncatedBelowTheRingsThenBelowTheSignature) {
  start_playing();
  kovmem::set_size(1, 500000);  // the rings are gone, the signature is not
  expect_dead_position(1000);
  EXPECT_EQ(check(), 1) << "the signature sector is still there";
  kovmem::set_size(1, 400000);
  EXPECT_EQ(check(), 0);
  expect_no_card_operations_refuse();
  EXPECT_EQ(kovmem::counters().writes, 0u);
}

TEST_F(Removal, CardPulledOut) {
  start_playing();
  kovmem::eject(1);
  expect_dead_position(1000);
  EXPECT_EQ(check(), 0);
  expect_no_card_operations_refuse();
  EXPECT_EQ(check(), 0) << "the next check scans and finds nothing";
}

TEST_F(Removal, ImageRewrittenInPlaceWithAnEmptyCard) {
  start_playing();
  kovsim::CardImage empty(dir.file("empty.img"), small_rings());
  empty.flush();
  ASSERT_TRUE(kovmem::load_image(2, empty.path()));
  kovmem::replace_contents(1, kovmem::snapshot(2), kovmem::size_sectors(2));
  kovmem::eject(2);
  // The next block's sector now holds zeros: no block header there.
  expect_dead_position(100);
  EXPECT_EQ(check(), 1);
}

TEST_F(Removal, AnotherCardInsertedBetweenCalls) {
  start_playing();
  kovsim::CardImage other(dir.file("other.img"), small_rings());
  const kovsim::WrittenFile& r = other.record(kovsim::kR, small_file());
  other.flush();
  ASSERT_TRUE(kovmem::load_image(1, other.path()));  // the old card is removed
  // The playback device was opened on the card that is gone.
  expect_dead_position(1000);
  // The new card carries the signature, so the check takes it for the same card.
  EXPECT_EQ(check(), 1);
  // Initialising playback again opens the new card.
  KOV_PB_Init(h);
  KOV_PB_Start(h, 0, 0, r.start_sector);
  Frame f = frame();
  EXPECT_EQ(f.status, 0);
  EXPECT_EQ(f.size, r.blocks[0].packets[0].size);
  EXPECT_EQ(f.stamp, r.blocks[0].packets[0].stamp);
}

}  // namespace
}  // namespace kovrobust
