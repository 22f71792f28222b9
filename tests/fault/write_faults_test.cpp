// Formatting and the configuration block with one device request failing or
// cut short, every request in turn. Neither ever changes a sector outside
// those its job names, and each answers as its failure handling says:
//   format: a failed open or header write gives 0 with the library's state
//     unchanged (headers of the later types not written); a failed zeroing
//     write goes unnoticed;
//   configuration: every failure gives 0; a failure of the final write
//     leaves the unchanged copy of the camera's block behind.
// Discovery, the loads and both operations run on parts of the test's own
// (OwnDiscovery), whose state before and after is compared.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "api/kov_lib.h"
#include "records/layout.h"
#include "records/block_format.h"
#include "logic/writes/config_block.h"
#include "tests/fault/fault_harness.h"
#include "tests/support/own_discovery.h"
#include "memcard/write_rules.h"

namespace {

using namespace kov::layout;
using kovfault::Card;

struct Held {
  uint8_t card_drive;
  std::array<uint8_t, 4> present;
  std::vector<uint8_t> entries0;  // entry 0 of the catalogues of types 0..3
};

Held held(const kovtest::OwnDiscovery& d) {
  Held s{d.card.card_drive, {}, {}};
  for (int t = 0; t < 4; ++t) {
    s.present[t] = d.cats->type_present[t];
    const uint8_t* e = d.cats->catalogue[t][0].bytes;
    s.entries0.insert(s.entries0.end(), e, e + kFileEntryBytes);
  }
  return s;
}

bool operator==(const Held& a, const Held& b) {
  return a.card_drive == b.card_drive && a.present == b.present && a.entries0 == b.entries0;
}

kovmem::Sector empty_block_header(uint32_t start) {
  kov::BlockHeader h;
  h.magic = kBlockMagicBase;
  h.own_sector = start;
  h.next = start;
  kovmem::Sector s{};
  kov::encode_block_header(h, s.data());
  return s;
}

// Discovery and every type's catalogue, so that formatting has state to clear.
std::unique_ptr<kovtest::OwnDiscovery> discover(const Card& card) {
  kovfault::fresh_start(card);
  auto d = std::make_unique<kovtest::OwnDiscovery>();
  EXPECT_EQ(d->discover(), 1);
  for (uint8_t t = 0; t < 5; ++t) d->load(t);
  return d;
}

class WriteFaults : public kovfault::FaultTest {};

TEST_F(WriteFaults, FormattingWithEveryRequestFailingInTurn) {
  uint64_t total = 0;
  for (const Card& card : kovfault::standard_cards(dir)) {
    SCOPED_TRACE(card.name);
    for (const kovfault::FaultKind& kind : kovfault::fault_kinds()) {
      if (kind.op == kovmem::Op::kRead) continue;  // formatting reads nothing
      const uint64_t points = kovfault::for_each_fault_point(kind, [&](const kovfault::ArmFn& arm, uint64_t) {
        const auto d = discover(card);
        const std::vector<uint32_t> starts = kovmem::ring_starts_held(d->partitions);
        const Held before = held(*d);
        const kovmem::Snapshot sectors = kovmem::snapshot(1);
        kovmem::clear_write_log();
        arm();
        const int32_t r = d->format();
        const kovmem::AllowedSectors may = kovmem::format_may_write(starts);
        EXPECT_TRUE(kovmem::writes_within(kovmem::write_log(), may));
        EXPECT_TRUE(kovmem::changes_within(kovmem::changed_sectors(1, sectors), may));
        if (const kovmem::FaultHit* hit = kovfault::last_hit()) {
          if (hit->op == kovmem::Op::kOpen) {
            EXPECT_EQ(r, 0);
            EXPECT_TRUE(kovmem::write_log().empty());
            EXPECT_TRUE(held(*d) == before);
          } else if (hit->length == kSectorBytes) {
            // A header write: 0, the state as it was, later types untouched.
            EXPECT_EQ(r, 0);
            EXPECT_TRUE(held(*d) == before);
            int t = 0;
            while (t < 4 && uint64_t{starts[t]} * kSectorBytes != hit->position) ++t;
            ASSERT_LT(t, 4);
            for (int u = 0; u < t; ++u) EXPECT_EQ(kovmem::get_sector(1, starts[u]), empty_block_header(starts[u]));
            for (int u = t + 1; u < 4; ++u) {
              auto it = sectors.find(starts[u]);
              EXPECT_EQ(kovmem::get_sector(1, starts[u]), it == sectors.end() ? kovmem::Sector{} : it->second);
            }
          } else {
            EXPECT_EQ(r, 1) << "a failed zeroing write goes unnoticed";
            EXPECT_EQ(d->card.card_drive, 127);
          }
        }
      });
      std::printf("format, %s card, %s: %llu fault points\n", card.name.c_str(), kind.name,
                  static_cast<unsigned long long>(points));
      if (card.name != "table_without_magic") {
        EXPECT_GT(points, 0u);
      }
      total += points;
    }
  }
  std::printf("format: %llu fault points in all\n", static_cast<unsigned long long>(total));
}

TEST_F(WriteFaults, ConfigurationWithEveryRequestFailingInTurn) {
  uint64_t total = 0;
  // Runs in which the second write failed after the first had copied the
  // camera's block across: the copy comes first, as its own write.
  uint64_t copies_seen = 0;
  char data[10] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j'};
  for (const Card& card : kovfault::standard_cards(dir)) {
    SCOPED_TRACE(card.name);
    for (const kovfault::FaultKind& kind : kovfault::fault_kinds()) {
      const uint64_t points = kovfault::for_each_fault_point(kind, [&](const kovfault::ArmFn& arm, uint64_t k) {
        const auto d = discover(card);
        const Held before = held(*d);
        const kovmem::Snapshot sectors = kovmem::snapshot(1);
        kovmem::clear_write_log();
        arm();
        const int32_t r = kov::set_config(d->card, data, sizeof data);
        const kovmem::AllowedSectors may = kovmem::config_may_write();
        EXPECT_TRUE(kovmem::writes_within(kovmem::write_log(), may));
        EXPECT_TRUE(kovmem::changes_within(kovmem::changed_sectors(1, sectors), may));
        EXPECT_TRUE(held(*d) == before);
        if (kovfault::last_hit()) {
          EXPECT_EQ(r, 0);
          if (kind.op == kovmem::Op::kWrite && kind.effect == kovmem::Effect::kFail && k == 2) {
            for (uint32_t i = 0; i < kConfigSectors; ++i)
              EXPECT_EQ(kovmem::get_sector(1, kConfigWriteSector + i), kovmem::get_sector(1, kConfigReadSector + i));
            ++copies_seen;
          }
        } else {
          EXPECT_EQ(r, 1);
        }
      });
      std::printf("configuration, %s card, %s: %llu fault points\n", card.name.c_str(), kind.name,
                  static_cast<unsigned long long>(points));
      EXPECT_GT(points, 0u);
      total += points;
    }
  }
  std::printf("configuration: %llu fault points in all\n", static_cast<unsigned long long>(total));
  EXPECT_GT(copies_seen, 0u);
}

}  // namespace
