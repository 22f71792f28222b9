// Writes the card images of the viewer road into a folder, one scenario at a
// time, as drive<n>.img files (the numbering both the Linux twin and the
// Windows test build of the library use). Deterministic: the same scenario
// always gives the same images, so each client starts from an identical card.
//
//   kov_road_cards <scenario> <folder>      scenarios: basic, wrapped
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "records/bytes.h"
#include "records/layout.h"
#include "sim/card_sim.h"

namespace {

namespace fs = std::filesystem;

// The road reads this sector to prove positions past 4 GiB reach the card.
constexpr uint32_t kFarSector = 8400000;

std::string drive_path(const std::string& folder, int n) {
  return folder + "/drive" + std::to_string(n) + ".img";
}

// A configuration block for the camera, as the camera's own tool leaves it.
void write_config_block(kovsim::CardImage& card, uint32_t seed) {
  uint8_t block[kov::layout::kConfigBytes];
  for (size_t i = 0; i < sizeof block; ++i) block[i] = static_cast<uint8_t>(i * 13 + seed);
  kov::store_u32(block + 0, 0x0ABCDEF0u);
  kov::store_u32(block + 4, 100);
  card.write_sector(kov::layout::kConfigReadSector, block, sizeof block);
}

void write_far_marker(kovsim::CardImage& card) {
  uint8_t s[512];
  for (int i = 0; i < 512; ++i) s[i] = static_cast<uint8_t>(0xF0 ^ i);
  std::memcpy(s, "far sector mark", 15);
  card.write_sector(kFarSector, s, sizeof s);
}

// A medium that is not a card: too short to hold the signature sector.
void write_blank(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  static const uint8_t zeros[4096] = {};
  for (int i = 0; i < 256; ++i) std::fwrite(zeros, 1, sizeof zeros, f);
  std::fclose(f);
}

// Drive 1 is not a card; drive 2 holds a card with closed files of three
// types, an E file still being recorded, a configuration block and data past
// 4 GiB.
void basic(const std::string& folder) {
  write_blank(drive_path(folder, 1));
  kovsim::CardOptions o;
  o.image_sectors = kFarSector + 16;
  kovsim::CardImage card(drive_path(folder, 2), o);
  card.record(kovsim::kE, {.blocks = 2, .packets_per_block = 5, .payload_bytes = 900});
  card.record(kovsim::kE, {.blocks = 3, .packets_per_block = 4, .payload_bytes = 1500});
  card.record(kovsim::kE, {.blocks = 1, .packets_per_block = 7, .payload_bytes = 300});
  card.record(kovsim::kE, {.blocks = 3, .packets_per_block = 6, .open = true});
  card.record(kovsim::kR, {.blocks = 2});
  card.record(kovsim::kR, {.blocks = 4, .packets_per_block = 3, .payload_bytes = 4000});
  card.record(kovsim::kP, {.blocks = 1, .packets_per_block = 2});
  write_config_block(card, 1);
  write_far_marker(card);
  card.flush();
}

// Drive 1 holds a card whose E ring has wrapped and whose R file is
// still being recorded; drive 4 holds a second card with other stamps.
void wrapped(const std::string& folder) {
  kovsim::CardOptions o;
  o.image_sectors = kFarSector + 16;
  // The oldest block is looked for 250000 sectors ahead of the newest, so
  // the ring is a little larger than that; blocks of 3 MB of zero payload
  // fill it quickly and cost nothing in the sparse image.
  o.ring_end[0] = 849999;
  kovsim::CardImage card(drive_path(folder, 1), o);
  card.record_many(kovsim::kE, 30,
                   {.blocks = 2, .packets_per_block = 3, .payload_bytes = 1000000,
                    .zero_payload = true});
  card.record(kovsim::kR, {.blocks = 2, .packets_per_block = 3});
  card.record(kovsim::kR, {.blocks = 3, .packets_per_block = 4, .open = true});
  card.record(kovsim::kM, {.blocks = 2, .packets_per_block = 2, .payload_bytes = 64});
  write_config_block(card, 2);
  write_far_marker(card);
  card.flush();

  kovsim::CardOptions other;
  other.card_date = "D2026-01-05";
  other.card_version = "V02_0105";
  kovsim::CardImage second(drive_path(folder, 4), other);
  second.record(kovsim::kE, {.blocks = 1});
  write_config_block(second, 3);
  second.flush();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kov_road_cards basic|wrapped <folder>\n");
    return 2;
  }
  std::string scenario = argv[1], folder = argv[2];
  std::error_code ec;
  fs::create_directories(folder, ec);
  for (int n = 0; n < 10; ++n) fs::remove(drive_path(folder, n), ec);
  try {
    if (scenario == "basic")
      basic(folder);
    else if (scenario == "wrapped")
      wrapped(folder);
    else {
      std::fprintf(stderr, "unknown scenario %s\n", scenario.c_str());
      return 2;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kov_road_cards: %s\n", e.what());
    return 1;
  }
  return 0;
}
