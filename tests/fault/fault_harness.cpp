/*
 * Builds the simulated cards for the fault tests and drives the loop that hits one device request
 * per run. Each card is written to an image by the simulator, loaded into drive 1 and kept as a
 * snapshot, which a test puts back at the start of a run through fresh_start. The loop arms
 * request k when the run asks for it and then looks at the recorded hits to decide whether a
 * request k+1 is worth trying. Library and drives are shared by the whole process, so a run that
 * skips the restart inherits what the previous one left.
 */
#include "tests/fault/fault_harness.h"

#include <gtest/gtest.h>

#include <cstring>

#include "records/bytes.h"
#include "records/layout.h"
#include "logic/playback/session.h"
#include "tests/support/library_at_load.h"

namespace kovfault {
namespace {

using namespace kov::layout;

// Rings of 10000 sectors: a few files wrap them.
kovsim::CardOptions small_rings() {
  // Ends are inclusive: the first ring covers 550000 to 559999, so the four rings lie side by side
  // without overlapping.
  kovsim::CardOptions o;
  const uint32_t starts[4] = {550000, 560000, 570000, 580000};
  for (int t = 0; t < 4; ++t) {
    o.ring_start[t] = starts[t];
    o.ring_end[t] = starts[t] + 9999;
  }
  return o;
}

void put_config_block(kovsim::CardImage& card) {
  uint8_t block[kConfigBytes];
  for (uint32_t i = 0; i < kConfigBytes; ++i) block[i] = static_cast<uint8_t>(i * 7 + 1);
  // Stored after the fill, which would otherwise overwrite it.
  kov::store_u32(block + kCfgMagicOffset, kConfigMagic);
  for (uint32_t i = 0; i < kConfigSectors; ++i)
    card.write_sector(kConfigReadSector + i, block + kSectorBytes * i);
}

Card capture(const std::string& name, std::unique_ptr<kovsim::CardImage> sim) {
  put_config_block(*sim);
  // The image is read back through its path, so what the simulator has written must reach the file
  // first.
  sim->flush();
  kovmem::reset();
  EXPECT_TRUE(kovmem::load_image(1, sim->path()));
  Card c;
  c.name = name;
  c.sectors = kovmem::snapshot(1);
  c.size_sectors = kovmem::size_sectors(1);
  c.sim = std::move(sim);
  return c;
}

}  // namespace

std::vector<Card> standard_cards(const kovtest::TempDir& dir) {
  std::vector<Card> cards;
  kovsim::FileRecipe small;
  small.blocks = 3;
  small.packets_per_block = 4;
  small.payload_bytes = 300;

  cards.push_back(capture("formatted", std::make_unique<kovsim::CardImage>(dir.file("f.img"), small_rings())));

  auto files = std::make_unique<kovsim::CardImage>(dir.file("files.img"), small_rings());
  files->record_many(kovsim::kE, 2, small);
  files->record(kovsim::kR, small);
  files->record(kovsim::kP, small);
  files->record(kovsim::kM, small);
  kovsim::FileRecipe open = small;
  open.open = true;
  files->record(kovsim::kE, open);
  cards.push_back(capture("files_open_last", std::move(files)));

  auto wrapped = std::make_unique<kovsim::CardImage>(dir.file("wrapped.img"), small_rings());
  kovsim::FileRecipe big;
  big.zero_payload = true;
  big.blocks = 2;
  big.packets_per_block = 2;
  // Two packets make 1.8 MB a block, under the 4 MB limit; three files of two such blocks need
  // about 21000 sectors, more than twice the ring.
  big.payload_bytes = 900000;  // about 3500 sectors a block: two chunks each
  big.block_data_limit = 4 * 1024 * 1024;
  for (int i = 0; i < 3; ++i) wrapped->record(kovsim::kE, big);
  EXPECT_TRUE(wrapped->ring_wrapped(kovsim::kE));
  cards.push_back(capture("wrapped_two_chunks", std::move(wrapped)));

  kovsim::CardOptions no_magic = small_rings();
  no_magic.partition_magic = false;
  no_magic.ring_start[0] = 550000;
  auto plain = std::make_unique<kovsim::CardImage>(dir.file("nomagic.img"), no_magic);
  plain->record(kovsim::kE, small);
  cards.push_back(capture("table_without_magic", std::move(plain)));
  return cards;
}

void release_library() { kovtest::put_library_at_load(); }

void fresh_start(const Card& card) {
  release_library();
  kovmem::reset();
  // The drive gets a card of the captured size before the snapshot fills it, so writes of an
  // earlier run are gone.
  kovmem::insert_card(1, card.size_sectors);
  kovmem::replace_contents(1, card.sectors);
}

const std::vector<FaultKind>& fault_kinds() {
  static const std::vector<FaultKind> kinds = {
      {"read fails", kovmem::Op::kRead, kovmem::Effect::kFail},
      {"read short", kovmem::Op::kRead, kovmem::Effect::kShort},
      {"write fails", kovmem::Op::kWrite, kovmem::Effect::kFail},
      {"write short", kovmem::Op::kWrite, kovmem::Effect::kShort},
      {"open fails", kovmem::Op::kOpen, kovmem::Effect::kFail},
  };
  return kinds;
}

const kovmem::FaultHit* last_hit() {
  const auto& hits = kovmem::fault_hits();
  return hits.empty() ? nullptr : &hits.back();
}

// With three matching requests, k = 1 to 3 hit, k = 4 does not, and the result is 3.
uint64_t for_each_fault_point(const FaultKind& kind,
                              const std::function<void(const ArmFn& arm, uint64_t k)>& run) {
  uint64_t points = 0;
  constexpr uint64_t kMaxPoints = 200000;  // a run with more requests is a fault of its own
  for (uint64_t k = 1; k <= kMaxPoints; ++k) {
    SCOPED_TRACE(std::string(kind.name) + ", request " + std::to_string(k));
    bool armed = false;
    run(
        [&] {
          kovmem::clear_faults();
          kovmem::arm_fault({.op = kind.op, .nth = k, .effect = kind.effect});
          armed = true;
        },
        k);
    EXPECT_TRUE(armed);
    if (kovmem::fault_hits().empty()) break;
    ++points;
    // HasFailure covers the whole test, so after an earlier failure this loop stops at its first
    // point.
    if (::testing::Test::HasFailure()) break;  // one broken point is enough to read
  }
  EXPECT_LT(points, kMaxPoints);
  release_library();
  return points;
}

// A name filling all 40 bytes has no terminator, hence the bounded length.
std::string name_of(const char* name40) { return std::string(name40, strnlen(name40, 40)); }

}  // namespace kovfault
