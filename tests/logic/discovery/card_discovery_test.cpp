// Finding the card among drives 1..9, identifying it again on later calls,
// and forgetting it when it is gone. Discovery runs on parts of the test's
// own (OwnDiscovery), which it then reads.
#include <gtest/gtest.h>

#include "tests/logic/discovery/card_fixture.h"

namespace kovtest {
namespace {

class DiscoveryTest : public CardTest {
 protected:
  OwnDiscovery d_;
};

TEST_F(DiscoveryTest, FreshCardIsFoundAndEachTypeIsEmpty) {
  kovsim::CardImage& card = make_card(3);
  uint8_t b = 0;
  Version v;
  EXPECT_EQ(d_.check(&b, &v), 0);
  EXPECT_EQ(b, 3);
  EXPECT_EQ(d_.card.card_drive, 3);
  // The finding call hands out the record while no card is known yet.
  EXPECT_EQ(v, Version{});
  // Playback is prepared on the card.
  EXPECT_NE(d_.readers.buffer.bytes, nullptr);
  EXPECT_NE(d_.playback.device, nullptr);

  for (uint32_t t = 0; t < 4; ++t) {
    SCOPED_TRACE(t);
    // A formatted ring is one empty block at its start.
    EXPECT_EQ(d_.summary[t].first_file, 0u);
    EXPECT_EQ(d_.summary[t].last_file, 0u);
    EXPECT_EQ(d_.summary[t].newest_sector, card.options().ring_start[t]);
    EXPECT_EQ(d_.summary[t].result, 0u);
    EXPECT_EQ(d_.load(t), 0);
  }
  uint32_t s[5];
  EXPECT_EQ(kov::get_partition_size(d_.partitions, &s[0], &s[1], &s[2], &s[3], &s[4]), 1);
  for (uint32_t t = 0; t < 4; ++t)
    EXPECT_EQ(s[t], size_units(card.options().ring_start[t], card.options().ring_end[t])) << t;
  EXPECT_EQ(s[4], 0u);
  EXPECT_EQ(d_.totals.scan_type, kScanTypeNone);

  // Now the record is handed out, by both calls.
  Version got{};
  EXPECT_EQ(kov::check_version(d_.card, got.data()), 1);
  EXPECT_EQ(got, expected_version(card.options()));
  EXPECT_EQ(d_.check(&b, &v), 0);
  EXPECT_EQ(b, 3);
  EXPECT_EQ(v, expected_version(card.options()));
}

TEST_F(DiscoveryTest, NoCardOnDrivesOneToNineChangesNothing) {
  // Drive 0 carries a card but is never scanned.
  make_card(0);
  uint8_t b = 0;
  Version v;
  EXPECT_EQ(d_.check(&b, &v), 0);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(v, filled_version(0xEE));
  EXPECT_EQ(d_.card.card_drive, 0);
  EXPECT_EQ(d_.readers.buffer.bytes, nullptr);
  for (uint8_t x : d_.card.version_record) EXPECT_EQ(x, 0);
  Version got = filled_version(0xEE);
  EXPECT_EQ(kov::check_version(d_.card, got.data()), 1);
  EXPECT_EQ(got, Version{});
}

TEST_F(DiscoveryTest, CardsWithoutTheSignatureAreNotTaken) {
  kovsim::CardOptions no_signature;
  no_signature.signature = false;
  make_card(1, no_signature);
  // Company text without its zero byte.
  kovsim::CardImage& bad_company = make_card(2);
  bad_company.patch_u8(480000, 23, 'X');
  // Bytes 10 and 11 of the name are not examined.
  kovsim::CardImage& odd_name = make_card(4);
  odd_name.patch_u8(480000, 10, '?');
  odd_name.patch_u8(480000, 11, '!');
  EXPECT_EQ(discover(), 4);
}

TEST_F(DiscoveryTest, TwoCardsTheFirstIsTakenTheLastDescribesTheRecord) {
  kovsim::CardOptions o2, o5;
  o2.card_date = "D2026-01-02";
  o2.card_version = "V02_0102";
  o5.card_date = "D2026-05-05";
  o5.card_version = "V05_0505";
  kovsim::CardImage& c2 = make_card(2, o2);
  kovsim::CardImage& c5 = make_card(5, o5);
  c2.record_many(kovsim::kE, 3);
  c5.record(kovsim::kE);

  EXPECT_EQ(d_.discover(), 2);
  EXPECT_EQ(d_.card.card_drive, 2);
  EXPECT_EQ(d_.summary[0].last_file, c2.files(kovsim::kE).back().file_no);
  EXPECT_EQ(d_.summary[0].newest_sector, c2.newest_block(kovsim::kE)->sector);
  // Drive 5 was identified after drive 2 was taken.
  Version got{};
  kov::check_version(d_.card, got.data());
  EXPECT_EQ(got, expected_version(o5));
  // The next check identifies drive 2 again.
  uint8_t b = 2;
  Version v;
  d_.check(&b, &v);
  EXPECT_EQ(b, 2);
  EXPECT_EQ(v, expected_version(o2));
}

TEST_F(DiscoveryTest, NonzeroDriveByteTakesNoCard) {
  make_card(6);
  uint8_t b = 7;
  Version v;
  EXPECT_EQ(d_.check(&b, &v), 0);
  EXPECT_EQ(b, 7);
  EXPECT_EQ(d_.card.card_drive, 0);
  // Drive 6 was identified all the same: the buffer was zeroed and the
  // record refreshed.
  EXPECT_EQ(v, Version{});
  EXPECT_EQ(d_.card.version_record[22], 'D');
  EXPECT_EQ(d_.readers.buffer.bytes, nullptr);
}

// How a card goes away: its drive unmapped, or its image cut so short that
// the signature sector can no longer be read.
enum class Removal { kUnmap, kTruncate };

class RemovalTest : public DiscoveryTest, public ::testing::WithParamInterface<Removal> {};

TEST_P(RemovalTest, FirstCheckForgetsTheCardSecondFindsTheNewOne) {
  kovsim::CardImage& old_card = make_card(3);
  old_card.record_many(kovsim::kE, 2);
  old_card.record(kovsim::kR);
  ASSERT_EQ(d_.discover(), 3);
  ASSERT_EQ(d_.load(0), 2);
  ASSERT_EQ(d_.load(1), 1);
  const std::vector<uint8_t> second_e = d_.entry(0, 1);
  const kov::TypeSummary e_summary = d_.summary[0];

  if (GetParam() == Removal::kUnmap)
    kov_map_drive(3, nullptr);
  else
    old_card.truncate(480000 * 512);
  kovsim::CardImage& new_card = make_card(4);
  new_card.record_many(kovsim::kE, 5);

  uint8_t b = 3;
  Version v;
  EXPECT_EQ(d_.check(&b, &v), 0);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(d_.card.card_drive, 0);
  EXPECT_EQ(d_.flags(), (std::vector<uint8_t>{0, 0, 0, 0}));
  for (uint32_t t = 0; t < 4; ++t) EXPECT_EQ(d_.entry(t, 0), std::vector<uint8_t>(388, 0)) << t;
  // Later entries and the bounds stay until the next discovery and load.
  EXPECT_EQ(d_.entry(0, 1), second_e);
  EXPECT_EQ(d_.summary[0].last_file, e_summary.last_file);
  EXPECT_EQ(d_.playback.stop_requested, 1);
  EXPECT_EQ(d_.playback.loaded, 0);
  EXPECT_EQ(d_.load(0), 0);  // no card known

  // This call scans again and finds the card on drive 4.
  EXPECT_EQ(d_.check(&b, &v), 0);
  EXPECT_EQ(b, 4);
  EXPECT_EQ(d_.summary[0].last_file, new_card.files(kovsim::kE).back().file_no);
  EXPECT_EQ(d_.summary[1].last_file, 0u);
  EXPECT_EQ(d_.load(0), 5);
}

INSTANTIATE_TEST_SUITE_P(Removals, RemovalTest, ::testing::Values(Removal::kUnmap, Removal::kTruncate),
                         [](const auto& info) {
                           return std::string(info.param == Removal::kUnmap ? "unmapped" : "truncated");
                         });

TEST_F(DiscoveryTest, AfterFormattingTheFirstCheckDropsTheCardAndTheSecondRereadsIt) {
  kovsim::CardImage& card = make_card(8);
  card.record_many(kovsim::kE, 3);
  ASSERT_EQ(d_.discover(), 8);
  ASSERT_EQ(d_.load(0), 3);
  ASSERT_EQ(d_.format(), 1);
  ASSERT_EQ(d_.card.card_drive, 127);

  uint8_t b = 8;
  Version v;
  d_.check(&b, &v);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(d_.card.card_drive, 0);
  EXPECT_EQ(d_.summary[0].last_file, 3u);  // kept until the next discovery
  d_.check(&b, &v);
  EXPECT_EQ(b, 8);
  EXPECT_EQ(d_.summary[0].last_file, 0u);
  EXPECT_EQ(d_.summary[0].newest_sector, card.options().ring_start[0]);
  EXPECT_EQ(d_.load(0), 0);
}

TEST_F(DiscoveryTest, SwitchedOffTypeIsEmptyAndItsOpenFileUnmeasured) {
  kovsim::CardOptions o;
  o.enabled = {1, 0, 1, 1};
  kovsim::CardImage& card = make_card(1, o);
  card.record(kovsim::kR, {.open = true, .write_entry = true});
  d_.summary[1].newest_sector = 12345;
  d_.partitions.partition_size[1] = 77;
  // The buffer exists, so only the switch keeps the scan off.
  kov::playback_init(d_.playback, d_.readers, d_.card);
  ASSERT_NE(d_.readers.buffer.bytes, nullptr);
  ASSERT_EQ(d_.discover(), 1);
  EXPECT_EQ(d_.summary[1].first_file, 0u);
  EXPECT_EQ(d_.summary[1].last_file, 0u);
  EXPECT_EQ(d_.summary[1].newest_sector, 12345u);
  EXPECT_EQ(d_.partitions.partition_size[1], 0u);
  EXPECT_EQ(d_.totals.scan_type, kScanTypeNone);
  EXPECT_EQ(d_.totals.channel_frames[0], 0u);
  EXPECT_EQ(d_.load(1), 0);
}

TEST_F(DiscoveryTest, TableWithoutMagicKeepsTheRangesAtLoadButItsSwitchesCount) {
  kovsim::CardOptions o;
  o.partition_magic = false;
  o.enabled = {1, 1, 0, 1};
  kovsim::CardImage& card = make_card(1, o);
  ASSERT_EQ(d_.discover(), 1);
  // E keeps {550000, 0}: the size wraps; the formatted block at 550000 is
  // still found as the newest block.
  EXPECT_EQ(d_.partitions.partition_range[0].start, 550000u);
  EXPECT_EQ(d_.partitions.partition_range[0].end, 0u);
  EXPECT_EQ(d_.partitions.partition_size[0], 2147208u);
  EXPECT_EQ(d_.summary[0].newest_sector, card.options().ring_start[0]);
  EXPECT_EQ(d_.summary[0].last_file, 0u);
  for (uint32_t t = 1; t < 5; ++t) {
    EXPECT_EQ(d_.partitions.partition_range[t].start, 0u) << t;
    EXPECT_EQ(d_.partitions.partition_size[t], 0u) << t;
  }
}

}  // namespace
}  // namespace kovtest
