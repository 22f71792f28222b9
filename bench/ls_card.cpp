// The card of the listing benchmark (scripts/bench-ls.py), and the
// simulator's record of it that the listing is held against.
//
//   bench_ls_card DIR     writes DIR/ls32.img and prints one JSON document
//
// A 32 GB card (62,521,344 sectors) whose E ring (61.45 million sectors)
// has wrapped: recordings of 30 to 50 blocks of about 2 MB (80 MB each,
// zero payloads so that the image stays sparse), recorded on past the
// ring's end until the oldest still on the card is partly overwritten, the
// newest still being recorded; R, P and M hold a few small ones.
//
// The JSON: "path"; "files", every recording with a block still on the
// card, per type in recording order, with the state and frames per channel
// its surviving blocks hold; "header_sectors", the sectors [first, end) that
// hold a surviving block's header or a packet header, or the first sector a
// valid file-table entry names: a listing that reads only headers reads
// nothing else inside the rings, but for the search behind the newest block
// for the oldest recording's first surviving header (at most one block's
// extent, "largest_block_sectors").
#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "records/layout.h"
#include "sim/card_sim.h"

namespace {

namespace L = kov::layout;

kovsim::CardOptions card_32gb() {
  kovsim::CardOptions o;
  o.image_sectors = 62521344;
  o.ring_start = {550000, 62000000, 62150000, 62300000};
  o.ring_end = {61999999, 62149999, 62299999, 62449999};
  return o;
}

kovsim::FileRecipe long_recording(uint32_t i, bool open) {
  kovsim::FileRecipe r;
  r.blocks = 30 + (i * 7) % 21;  // ring passes never line up with each other
  r.packets_per_block = 10;
  r.payload_bytes = 200000;
  r.zero_payload = true;
  r.open = open;
  return r;
}

void add_range(std::vector<std::pair<uint64_t, uint64_t>>& out, uint64_t first, uint64_t end) {
  out.emplace_back(first, end);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_ls_card DIR\n");
    return 2;
  }
  const std::string path = std::string(argv[1]) + "/ls32.img";
  kovsim::CardImage card(path, card_32gb());
  uint32_t i = 0;
  while (!card.ring_wrapped(kovsim::kE)) card.record(kovsim::kE, long_recording(i++, false));
  // On until the write position stands inside an old recording.
  for (uint32_t k = 0; k < 40; ++k) card.record(kovsim::kE, long_recording(i++, false));
  card.record(kovsim::kE, long_recording(i++, true));
  for (uint32_t t = kovsim::kR; t <= kovsim::kM; ++t)
    card.record_many(t, 5 + t, {.blocks = 3, .packets_per_block = 6, .payload_bytes = 4000});
  card.flush();

  std::vector<std::pair<uint64_t, uint64_t>> headers;
  uint32_t largest_block = 0;
  std::printf("{\"path\": \"%s\", \"sectors\": %llu, \"files\": [", path.c_str(),
              static_cast<unsigned long long>(card_32gb().image_sectors));
  bool first_file = true;
  for (uint32_t t = 0; t < L::kRingTypeCount; ++t) {
    const auto& files = card.files(t);
    // The entries still in the table: the newest file of each slot.
    std::vector<bool> named(files.size(), false);
    for (size_t f = 0; f < files.size(); ++f) {
      bool later = false;
      for (size_t g = f + 1; g < files.size() && !later; ++g) later = files[g].slot == files[f].slot;
      named[f] = !later;
    }
    for (size_t f = 0; f < files.size(); ++f) {
      const kovsim::WrittenFile& w = files[f];
      if (named[f]) add_range(headers, w.start_sector, uint64_t{w.start_sector} + 1);
      uint32_t frames[2] = {}, surviving = 0;
      for (const kovsim::WrittenBlock& b : w.blocks) {
        if (b.overwritten) continue;
        ++surviving;
        largest_block = std::max(largest_block, b.sectors);
        add_range(headers, b.sector, uint64_t{b.sector} + 1);
        for (const kovsim::WrittenPacket& p : b.packets) {
          const uint64_t at = uint64_t{b.sector} * L::kSectorBytes + L::kBlockHeaderBytes + p.offset;
          add_range(headers, at / L::kSectorBytes,
                    (at + L::kPacketHeaderBytes - 1) / L::kSectorBytes + 1);
          if (p.kind == 1 && p.channel < 2) ++frames[p.channel];
        }
      }
      if (surviving == 0) continue;
      const char* state = surviving < w.blocks.size() ? "partial" : w.open ? "open" : "complete";
      std::printf("%s\n  {\"type\": \"%c\", \"name\": \"%s\", \"state\": \"%s\", \"frames\": [%u, %u]}",
                  first_file ? "" : ",", L::kTypeLetters[t], w.name.c_str(), state, frames[0],
                  frames[1]);
      first_file = false;
    }
  }
  std::sort(headers.begin(), headers.end());
  std::vector<std::pair<uint64_t, uint64_t>> merged;
  for (const auto& r : headers) {
    if (!merged.empty() && r.first <= merged.back().second)
      merged.back().second = std::max(merged.back().second, r.second);
    else
      merged.push_back(r);
  }
  std::printf("],\n\"largest_block_sectors\": %u,\n\"rings\": [", largest_block);
  for (uint32_t t = 0; t < L::kRingTypeCount; ++t)
    std::printf("%s[%u, %u]", t ? ", " : "", card.options().ring_start[t], card.options().ring_end[t]);
  std::printf("],\n\"header_sectors\": [");
  for (size_t k = 0; k < merged.size(); ++k)
    std::printf("%s[%llu, %llu]", k ? "," : "", static_cast<unsigned long long>(merged[k].first),
                static_cast<unsigned long long>(merged[k].second));
  std::printf("]}\n");
  return 0;
}
