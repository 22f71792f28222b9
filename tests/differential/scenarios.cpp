#include "tests/differential/scenarios.h"

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "records/layout.h"

namespace kovdiff {
namespace {

using kovsim::CardImage;
using kovsim::CardOptions;
using kovsim::FileRecipe;
using kovsim::kE;
using kovsim::kM;
using kovsim::kP;
using kovsim::kR;
namespace layout = kov::layout;

// Big blocks that cost almost nothing to write: 4102 sectors, two chunks.
FileRecipe big_blocks(uint32_t blocks, bool open = false) {
  FileRecipe s;
  s.blocks = blocks;
  s.packets_per_block = 3;
  s.payload_bytes = 700000;
  s.zero_payload = true;
  s.open = open;
  return s;
}

// Blocks whose packets fill exactly one chunk (3000 sectors): no block's
// chunk reaches into the next block, so every header is a sector both plans
// read for the same reason.
FileRecipe chunk_blocks(uint32_t blocks, bool open = false) {
  FileRecipe s;
  s.blocks = blocks;
  s.packets_per_block = 2;
  s.payload_bytes = (layout::kChunkBytes - layout::kBlockHeaderBytes) / 2 -
                    layout::kPacketHeaderBytes;  // 767,956
  s.zero_payload = true;
  s.open = open;
  return s;
}

FileRecipe blocks_of(uint32_t blocks, bool open = false) {
  FileRecipe s;
  s.blocks = blocks;
  s.open = open;
  return s;
}

void record_until_wrapped(CardImage& c, uint32_t type, const FileRecipe& recipe, uint32_t extra) {
  while (!c.ring_wrapped(type)) c.record(type, recipe);
  for (uint32_t i = 0; i < extra; ++i) c.record(type, recipe);
}

// A record the catalogue rejects: a name that does not begin with the type's
// letter.
void reject_slot(CardImage& c, uint32_t type, uint32_t slot) {
  const uint32_t frames[2] = {1, 1}, bytes[2] = {100, 100};
  auto rec = kovsim::make_file_entry("X01_20261222_999999", 550000, 30, frames, bytes);
  c.write_file_entry(type, slot, rec.data());
}

struct Recipe {
  std::function<CardOptions()> options;
  std::function<void(CardImage&)> fill;
};

const std::map<std::string, Recipe>& recipes() {
  static const std::map<std::string, Recipe> r = {
      {"fresh", {[] { return CardOptions{}; }, [](CardImage&) {}}},
      {"half_full",
       {[] { return CardOptions{}; },
        [](CardImage& c) {
          c.record_many(kE, 12, blocks_of(3));
          c.record_many(kR, 4, blocks_of(2));
          c.record_many(kP, 2, blocks_of(4));
        }}},
      {"wrapped",
       // The E ring of 600000 sectors wrapped by blocks of 4102 sectors: the
       // look-ahead 250000 sectors past the newest block lies inside the
       // ring and really walks to the next header.
       {[] { return CardOptions{}; },
        [](CardImage& c) {
          record_until_wrapped(c, kE, big_blocks(8), 3);
          c.record_many(kR, 3, blocks_of(2));
        }}},
      {"wrapped_small",
       {[] {
          CardOptions o;
          o.ring_end[kE] = 550000 + 399;
          return o;
        },
        [](CardImage& c) { record_until_wrapped(c, kE, blocks_of(2), 2); }}},
      {"open_last",
       {[] { return CardOptions{}; },
        [](CardImage& c) {
          c.record_many(kE, 6, blocks_of(2));
          c.record(kE, blocks_of(5, true));
          c.record_many(kR, 2, blocks_of(2));
          c.record(kR, blocks_of(3, true));
          c.record(kP, blocks_of(2, true));
        }}},
      {"open_two_chunks",
       {[] { return CardOptions{}; },
        [](CardImage& c) {
          c.record_many(kE, 3, big_blocks(2));
          c.record(kE, big_blocks(4, true));
        }}},
      {"chunk_sized_blocks",
       {[] { return CardOptions{}; },
        [](CardImage& c) {
          c.record_many(kE, 4, chunk_blocks(3));
          c.record(kE, chunk_blocks(3, true));
          c.record_many(kR, 2, chunk_blocks(2));
        }}},
      {"wrapped_open",
       // The busy card in small: E wrapped with its last file still being
       // recorded, and that file running across the ring's end.
       {[] { return CardOptions{}; },
        [](CardImage& c) {
          const uint32_t end = c.options().ring_end[kE];
          while (!c.ring_wrapped(kE)) c.record(kE, big_blocks(8));
          while (c.write_position(kE) + 3 * 4102 < end) c.record(kE, big_blocks(4));
          c.record(kE, big_blocks(6, true));
          c.record_many(kR, 3, blocks_of(2));
          c.record_many(kP, 2, blocks_of(2));
          c.record(kM, blocks_of(2));
        }}},
      {"varied_gaps",
       // Blocks of very different sizes one behind the other (the frame
       // reader serves them from read-ahead windows), in files whose chains
       // do not always go straight on: the oldest file's second block links
       // past its third to its fourth (a gap inside a window), and the
       // second file's third block links back to its second (a link the
       // window does not hold).
       {[] { return CardOptions{}; },
        [](CardImage& c) {
          FileRecipe s = blocks_of(8);
          s.packets_per_block = 3;
          s.block_payload_bytes = {700, 60000, 250000, 3000, 520000, 20000, 1100, 90000};
          c.record_many(kE, 3, s);
          const auto& f0 = c.files(kE)[0].blocks;
          c.patch_u32(f0[1].sector, layout::kBhNextOffset, f0[3].sector);
          const auto& f1 = c.files(kE)[1].blocks;
          c.patch_u32(f1[2].sector, layout::kBhNextOffset, f1[1].sector);
          c.record_many(kR, 2, blocks_of(2));
        }}},
      {"long_recording",
       // A recording far longer than the road plays with a fault planted,
       // its blocks (about 60 KB) one behind the other: where the road stops,
       // a read-ahead window may already reach megabytes into blocks the
       // literal plan never loads.
       {[] { return CardOptions{}; },
        [](CardImage& c) {
          FileRecipe s = blocks_of(kFaultRoadFrames / 2 + 70);
          s.packets_per_block = 2;
          s.payload_bytes = 30000;
          c.record(kE, s);
          c.record_many(kE, 2, blocks_of(3));
          c.record_many(kR, 2, blocks_of(2));
        }}},
      {"switched_off",
       {[] {
          CardOptions o;
          o.enabled = {1, 0, 1, 0};
          return o;
        },
        [](CardImage& c) {
          for (uint32_t t : {kE, kR, kP, kM}) c.record_many(t, 3, blocks_of(2));
        }}},
      {"no_magic",
       {[] {
          CardOptions o;
          o.partition_magic = false;
          return o;
        },
        [](CardImage& c) { c.record_many(kE, 4, blocks_of(2)); }}},
      {"no_signature",
       {[] {
          CardOptions o;
          o.signature = false;
          return o;
        },
        [](CardImage& c) { c.record_many(kE, 2, blocks_of(2)); }}},
      {"damaged_index_hint",
       {[] { return CardOptions{}; },
        [](CardImage& c) {
          c.record_many(kE, 8, blocks_of(3));
          // A newer index record that names a sector inside the newest block:
          // the backward search has to step down to its header.
          const auto& last = c.index_records(kE).back();
          const kovsim::WrittenBlock* b = c.newest_block(kE);
          c.write_index_record(kE, (last.index + 1) % layout::kIndexRecordCount,
                               b->sector + b->sectors / 2, last.block_magic, last.sequence + 1,
                               last.aux);
        }}},
      {"rejected_records",
       {[] { return CardOptions{}; },
        [](CardImage& c) {
          c.record_many(kE, 10, blocks_of(2));
          c.record_many(kR, 3, blocks_of(2));
          reject_slot(c, kE, c.files(kE)[3].slot);
          reject_slot(c, kE, c.files(kE)[6].slot);
          reject_slot(c, kE, c.files(kE)[9].slot);  // the range ends with it
          reject_slot(c, kR, c.files(kR)[1].slot);
        }}},
      {"broken_chain",
       {[] { return CardOptions{}; },
        [](CardImage& c) {
          c.record_many(kE, 5, blocks_of(3));
          // A block header gone in the middle of the second file, and a
          // packet code damaged in the fourth.
          c.zero_sectors(c.files(kE)[1].blocks[1].sector, 1);
          c.patch_u32(c.files(kE)[3].blocks[0].sector, 48, 0x12345678u);
        }}},
      {"closed_chains",
       {[] {
          CardOptions o;
          o.close_chains = true;
          return o;
        },
        [](CardImage& c) {
          c.record_many(kE, 3, blocks_of(3));
          c.record_many(kM, 2, blocks_of(2));
        }}},
      {"slot_wrap",
       // More than 10000 files: the file table's slots wrap.
       {[] {
          CardOptions o;
          o.ring_end[kE] = 550000 + 1999;
          return o;
        },
        [](CardImage& c) {
          FileRecipe s;
          s.blocks = 1;
          s.packets_per_block = 1;
          s.payload_bytes = 64;
          c.record_many(kE, 10005, s);
        }}},
  };
  return r;
}

void add_block_sectors(const kovsim::WrittenBlock& b, std::set<uint64_t>& s) {
  s.insert(b.sector);
  const uint64_t last_data = b.sector + (layout::kBlockHeaderBytes + b.data_size - 1) / 512;
  s.insert(last_data);
  if (last_data > b.sector + 1) s.insert(b.sector + 1);
}

std::vector<uint64_t> fault_sectors(const CardImage& c) {
  std::set<uint64_t> s = {layout::kSignatureSector, layout::kPartitionTableSector};
  const CardOptions& o = c.options();
  for (uint32_t t = 0; t < 4; ++t) {
    const uint32_t ia = layout::index_area_first_sector(t);
    s.insert(ia);
    const auto& idx = c.index_records(t);
    if (!idx.empty()) {
      s.insert(ia + idx.back().index);
      s.insert(ia + (idx.back().index + 1) % layout::kIndexRecordCount);
      s.insert(ia + idx[idx.size() / 2].index);
    }
    const auto surv = c.surviving_files(t);
    if (surv.empty()) {
      s.insert(o.ring_start[t]);  // the empty first block
      continue;
    }
    const uint32_t ft = layout::file_table_first_sector(t);
    for (const kovsim::WrittenFile* f : {surv.front(), surv[surv.size() / 2], surv.back()})
      s.insert(ft + f->slot);
    if (const kovsim::WrittenBlock* nb = c.newest_block(t)) add_block_sectors(*nb, s);
    if (t != kE) continue;
    // The oldest file: its blocks are played and sought through.
    const auto& first = *surv.front();
    for (size_t i = 0; i < first.blocks.size() && i < 3; ++i) add_block_sectors(first.blocks[i], s);
    // The look-ahead: the sector 250000 past the newest block and the first
    // header at or after it.
    if (c.ring_wrapped(t) && c.newest_block(t)) {
      const uint64_t target = uint64_t{c.newest_block(t)->sector} + layout::kOldestLookAhead;
      if (target <= o.ring_end[t]) {
        s.insert(target);
        uint64_t found = ~0ull;
        for (const auto& f : c.files(t))
          for (const auto& b : f.blocks)
            if (!b.overwritten && b.sector >= target) found = std::min<uint64_t>(found, b.sector);
        if (found != ~0ull) {
          s.insert(found);
          if (found > target) s.insert(found - 1);
        }
      }
    }
    // Past the last block of the oldest and the newest file, where a
    // read-ahead window of the frame reader may reach and the literal plan
    // never reads.
    for (const kovsim::WrittenFile* f : {surv.front(), surv.back()}) {
      if (f->blocks.empty()) continue;
      const kovsim::WrittenBlock& last = f->blocks.back();
      const uint64_t far = uint64_t{last.sector} + last.sectors + 4000;
      if (far <= o.ring_end[t]) s.insert(far);
    }
    // The open file's blocks: the scan loads them.
    for (const auto& f : c.files(t))
      if (f.open)
        for (size_t i = 0; i < f.blocks.size() && i < 5; ++i) add_block_sectors(f.blocks[i], s);
  }
  return {s.begin(), s.end()};
}

// Whether a whole-chunk read of some block on the card covers `sector`
// beyond the sectors that block's packets occupy.
bool in_chunk_tail(const CardImage& c, uint64_t sector) {
  for (uint32_t t = 0; t < 4; ++t) {
    const uint64_t ring_start = c.options().ring_start[t];
    if (c.files(t).empty() && sector > ring_start && sector < ring_start + layout::kChunkSectors)
      return true;  // the empty first block of a formatted ring
    for (const auto& f : c.files(t))
      for (const auto& b : f.blocks) {
        if (b.overwritten) continue;
        const uint64_t used = layout::sectors_for_bytes(layout::kBlockHeaderBytes + uint64_t{b.data_size});
        const uint64_t chunks = b.data_size / layout::kChunkBytes + 1;
        if (sector >= b.sector + used && sector < b.sector + chunks * layout::kChunkSectors)
          return true;
      }
  }
  return false;
}

// Whether `sector` lies inside a block the open-file scan loads (the blocks
// of a file still being recorded, and the block its last one links to, which
// the scan loads before the tag rule ends it) and holds none of the block's
// header or packet-header bytes.
bool open_payload_only(const CardImage& c, uint64_t sector) {
  std::vector<const kovsim::WrittenBlock*> scanned;
  for (uint32_t t = 0; t < 4; ++t)
    for (const auto& f : c.files(t)) {
      if (!f.open || f.blocks.empty()) continue;
      for (const auto& b : f.blocks) scanned.push_back(&b);
      const uint32_t after = f.blocks.back().next;
      for (const auto& g : c.files(t))
        for (const auto& b : g.blocks)
          if (!b.overwritten && b.sector == after && &b != &f.blocks.back()) scanned.push_back(&b);
    }
  for (const kovsim::WrittenBlock* b : scanned) {
    if (b->overwritten) continue;
    const uint64_t used = layout::sectors_for_bytes(layout::kBlockHeaderBytes + uint64_t{b->data_size});
    if (sector <= b->sector || sector >= b->sector + used) continue;
    bool header = false;
    for (const auto& p : b->packets) {
      const uint64_t from = uint64_t{b->sector} * 512 + layout::kBlockHeaderBytes + p.offset;
      const uint64_t to = from + layout::kPacketHeaderBytes - 1;
      if (from / 512 <= sector && sector <= to / 512) header = true;
    }
    if (!header) return true;
  }
  return false;
}

// See ScenarioCard::window_only_candidates: the first payload sector and the
// last sector of every sixth block behind the block that holds the oldest E
// file's kFaultRoadFrames-th packet, from the first one past that block's
// whole chunks (the literal plan reads them with it).
std::vector<uint64_t> window_only_candidates(const CardImage& c) {
  const auto surviving = c.surviving_files(kE);
  if (surviving.empty()) return {};
  const auto& blocks = surviving.front()->blocks;
  size_t packets = 0, stop = blocks.size();
  for (size_t i = 0; i < blocks.size() && stop == blocks.size(); ++i) {
    packets += blocks[i].packets.size();
    if (packets >= static_cast<size_t>(kFaultRoadFrames)) stop = i;
  }
  std::vector<uint64_t> out;
  if (stop == blocks.size()) return out;
  const uint64_t chunks_end = uint64_t{blocks[stop].sector} +
                              uint64_t{blocks[stop].data_size / layout::kChunkBytes + 1} * layout::kChunkSectors;
  size_t first = stop + 1;
  while (first < blocks.size() && blocks[first].sector < chunks_end) ++first;
  for (size_t i = first; i < blocks.size(); i += 6) {
    if (blocks[i].overwritten || blocks[i].sectors < 3) continue;
    out.push_back(uint64_t{blocks[i].sector} + 1);
    out.push_back(uint64_t{blocks[i].sector} + blocks[i].sectors - 1);
  }
  return out;
}

}  // namespace

const std::vector<std::string>& scenario_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> n;
    for (const auto& [name, recipe] : recipes()) n.push_back(name);
    return n;
  }();
  return names;
}

ScenarioCard build_scenario(const std::string& name, const std::string& dir) {
  const Recipe& r = recipes().at(name);
  ScenarioCard out;
  out.card = std::make_unique<CardImage>(dir + "/" + name + ".img", r.options());
  r.fill(*out.card);
  out.card->flush();
  for (uint64_t sector : fault_sectors(*out.card)) {
    if (in_chunk_tail(*out.card, sector))
      out.chunk_tail_sectors.push_back(sector);
    else if (open_payload_only(*out.card, sector))
      out.open_payload_sectors.push_back(sector);
    else
      out.fault_sectors.push_back(sector);
  }
  out.window_only_candidates = window_only_candidates(*out.card);
  return out;
}

}  // namespace kovdiff
