// Writes the fuzz targets' seed corpora from simulated cards:
//   seedgen <folder>   ->  <folder>/viewer, records, format_config, playback, recovery,
//                          kovcard_reader, kovcard_export
// Each card is written by the camera simulator with the fuzzed cards' small
// rings, loaded into memory, and encoded sector by sector (card_input.h).
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "records/block_format.h"
#include "records/bytes.h"
#include "records/layout.h"
#include "fuzz/card_input.h"
#include "sim/card_sim.h"
#include "memcard/memory_card.h"

namespace {

using namespace kov::layout;

// Takes the ring bounds from the fuzz harness's own tables. main reads ring_start back from these
// options when it cuts the recovery seeds, so the card and the seeds agree on where each ring
// begins.
kovsim::CardOptions small_card() {
  kovsim::CardOptions o;
  for (int t = 0; t < 4; ++t) {
    o.ring_start[t] = kovfuzz::kRingStart[t];
    o.ring_end[t] = kovfuzz::kRingEnd[t];
  }
  return o;
}

// The name becomes a file name in every corpus folder, so two scenarios with the same name would
// overwrite each other's seeds. A scenario built from only a name and a fill gets the small-card
// options by default.
struct Scenario {
  const char* name;
  std::function<void(kovsim::CardImage&)> fill;
  kovsim::CardOptions options = small_card();
};

// Replaces a file already there, so a second run refreshes the corpus. A path that cannot be
// opened ends the whole program with status 1.
void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    std::perror(path.c_str());
    std::exit(1);
  }
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

// Builds the whole block in memory before writing it sector by sector. The zero fill matters:
// everything after the four data bytes goes to the card as zeros, not as leftover stack contents.
void config_block(kovsim::CardImage& card) {
  uint8_t block[kConfigBytes] = {};
  kov::store_u32(block + kCfgMagicOffset, kConfigMagic);
  kov::store_u32(block + kCfgLengthOffset, 4);
  std::memcpy(block + kCfgDataOffset, "conf", 4);
  for (uint32_t i = 0; i < kConfigSectors; ++i)
    card.write_sector(kConfigReadSector + i, block + kSectorBytes * i);
}

// Overwrites the recording `f` with `count` blocks one sector apart, each
// with a small packet in its own sector and a large one whose data runs
// over the headers of the blocks behind it: a card that makes every block
// read its successors again unless its data is cut at them.
void plant_overlapping_blocks(kovsim::CardImage& card, const kovsim::WrittenFile& f, uint32_t count) {
  constexpr uint32_t kSmall = 60, kBig = 30000;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t at = f.start_sector + i;
    uint8_t s[kSectorBytes] = {};
    kov::BlockHeader h;
    h.magic = f.magic;
    h.own_sector = at;
    h.next = i + 1 < count ? at + 1 : at;
    h.file_no = f.file_no;
    h.data_size = 2 * kPacketHeaderBytes + kSmall + kBig;
    kov::encode_block_header(h, s);
    kov::PacketHeader p;
    p.code = kPacketCode;
    p.kind = 1;
    p.size = kSmall;
    p.stamp = i;
    kov::encode_packet_header(p, s + kBlockHeaderBytes);
    std::memset(s + kBlockHeaderBytes + kPacketHeaderBytes, 0x40 + i % 16, kSmall);
    p.size = kBig;
    kov::encode_packet_header(p, s + kBlockHeaderBytes + kPacketHeaderBytes + kSmall);
    card.write_sector(at, s);
  }
}

std::vector<Scenario> scenarios() {
  kovsim::FileRecipe small;
  small.blocks = 2;
  small.packets_per_block = 4;
  small.payload_bytes = 64;
  kovsim::FileRecipe wide = small;  // mostly-zero payloads: cheap to encode
  wide.zero_payload = true;
  wide.payload_bytes = 200000;
  wide.packets_per_block = 4;
  wide.blocks = 3;

  std::vector<Scenario> v;
  v.push_back({"formatted", [](kovsim::CardImage&) {}});
  v.push_back({"one_file", [=](kovsim::CardImage& c) { c.record(kovsim::kE, small); }});
  v.push_back({"types_and_open_file", [=](kovsim::CardImage& c) {
                 c.record_many(kovsim::kE, 3, small);
                 c.record(kovsim::kR, small);
                 c.record(kovsim::kP, small);
                 c.record(kovsim::kM, small);
                 kovsim::FileRecipe open = small;
                 open.open = true;
                 c.record(kovsim::kE, open);
               }});
  v.push_back({"closed_chains", [=](kovsim::CardImage& c) {
                 c.record_many(kovsim::kR, 2, small);
                 c.close_chain(kovsim::kR);
               }});
  v.push_back({"wrapped", [=](kovsim::CardImage& c) {
                 // About 1600 sectors a block: the 10000-sector ring wraps.
                 for (int i = 0; i < 4; ++i) c.record(kovsim::kE, wide);
               }});
  v.push_back({"two_chunk_block", [=](kovsim::CardImage& c) {
                 kovsim::FileRecipe big;
                 big.zero_payload = true;
                 big.blocks = 1;
                 big.packets_per_block = 2;
                 big.payload_bytes = 900000;
                 big.block_data_limit = 4 * 1024 * 1024;
                 c.record(kovsim::kP, big);
               }});
  v.push_back({"many_kinds", [=](kovsim::CardImage& c) {
                 kovsim::FileRecipe f;
                 for (uint8_t k = 0; k < 8; ++k)
                   f.packets.push_back({static_cast<uint8_t>(k % 3), k, k, 33u * k,
                                        std::vector<uint8_t>(40 + k, static_cast<uint8_t>(k + 1))});
                 f.block_data_limit = 200;
                 c.record(kovsim::kM, f);
               }});
  v.push_back({"overlapping_blocks", [=](kovsim::CardImage& c) {
                 c.record(kovsim::kE, small);
                 kovsim::FileRecipe three = small;
                 three.blocks = 3;
                 plant_overlapping_blocks(c, c.record(kovsim::kE, three), 40);
               }});
  Scenario no_magic{"no_table_magic", [=](kovsim::CardImage& c) { c.record(kovsim::kE, small); }};
  no_magic.options.partition_magic = false;
  v.push_back(no_magic);
  Scenario off{"switched_off", [=](kovsim::CardImage& c) { c.record(kovsim::kE, small); }};
  off.options.enabled = {1, 0, 1, 0};
  v.push_back(off);
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
    return 2;
  }
  const std::string out = argv[1];
  for (const char* sub : {"", "/viewer", "/records", "/format_config", "/playback", "/recovery",
                          "/kovcard_reader", "/kovcard_export"}) mkdir((out + sub).c_str(), 0755);

  int written = 0;
  for (Scenario& s : scenarios()) {
    const std::string img = out + "/" + s.name + ".img";
    {
      kovsim::CardImage card(img, s.options);
      s.fill(card);
      config_block(card);
      card.flush();
    }
    kovmem::reset();
    if (!kovmem::load_image(1, img)) {
      std::fprintf(stderr, "cannot load %s\n", img.c_str());
      return 1;
    }
    std::remove(img.c_str());
    const kovmem::Snapshot snap = kovmem::snapshot(1);
    const uint64_t size = kovmem::size_sectors(1);

    write_file(out + "/viewer/" + s.name, kovfuzz::encode_card(snap, {0, 0, 0}, size));
    // Playback from the start of each ring, seeking to block 2.
    for (uint8_t t = 0; t < 4; ++t)
      write_file(out + "/playback/" + s.name + "_" + std::to_string(t),
                 kovfuzz::encode_card(snap, {0, static_cast<uint8_t>(t | (2 << 2)), 0xFF00}, size));
    // Formatting after discovery, then configuration lengths 10 and 2040.
    write_file(out + "/format_config/" + s.name, kovfuzz::encode_card(snap, {0, 0x80, 10}, size));
    write_file(out + "/format_config/" + std::string(s.name) + "_2040",
               kovfuzz::encode_card(snap, {0, 0x80, 2040}, size));
    written += 7;
    // kovcard's listing and export of each type; the export also walks
    // from the ring's first sector and lends parameter sets, and takes
    // every channel and kind on the odd types.
    for (uint8_t t = 0; t < 4; ++t) {
      const std::string suffix = std::string(s.name) + "_" + std::to_string(t);
      write_file(out + "/kovcard_reader/" + suffix, kovfuzz::encode_card(snap, {0, t, 0}, size));
      write_file(out + "/kovcard_export/" + suffix,
                 kovfuzz::encode_card(
                     snap, {0, static_cast<uint8_t>(t | 0x04 | 0x20 | (t & 1 ? 0x10 : 0)), 0}, size));
      written += 2;
    }

    // Recovery seeds: the first 256 sectors of each ring as the card holds
    // them, read in requests of 16 sectors.
    for (uint8_t t = 0; t < 4; ++t) {
      std::vector<uint8_t> seed = {15};
      const uint64_t start = s.options.ring_start[t];
      for (uint64_t k = 0; k < 256; ++k) {
        auto it = snap.find(start + k);
        if (it != snap.end())
          seed.insert(seed.end(), it->second.begin(), it->second.end());
        else
          seed.insert(seed.end(), 512, 0);
      }
      write_file(out + "/recovery/" + s.name + "_" + std::to_string(t), seed);
      ++written;
    }

    // Record seeds: the first sectors of the card that hold anything, each
    // for all decoders at once (selector 0), packet offset 0.
    int n = 0;
    for (auto& [sector, bytes] : snap) {
      if (n++ >= 24) break;
      std::vector<uint8_t> seed = {0, 0, 0, 0, 0};
      seed.insert(seed.end(), bytes.begin(), bytes.end());
      write_file(out + "/records/" + s.name + "_" + std::to_string(sector), seed);
      ++written;
    }
  }
  std::printf("%d seeds in %s\n", written, out.c_str());
  return 0;
}
