#include "recovery/layout_scan.h"

#include <algorithm>
#include <map>
#include <numeric>
#include <tuple>

#include "records/file_entry.h"
#include "records/layout.h"

namespace kov::recovery {
using namespace layout;

namespace {

constexpr uint64_t kFirstRingSector = uint64_t{kConfigWriteSector} + kConfigSectors;

// Blocks joined by their links, one set per chain of blocks that point at
// each other.
struct Sets {
  std::vector<size_t> parent;
  explicit Sets(size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), size_t{0}); }
  size_t find(size_t i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
  }
  void unite(size_t a, size_t b) { parent[find(a)] = find(b); }
};

uint64_t unreadable_within(const BlockScan& scan, const RingBounds& b) {
  uint64_t n = 0;
  for (auto [first, end] : scan.unreadable) {
    const uint64_t lo = std::max<uint64_t>(first, b.start);
    const uint64_t hi = std::min<uint64_t>(end, uint64_t{b.end} + 1);
    if (lo < hi) n += hi - lo;
  }
  return n;
}

// The counts of the blocks `members` (indexes into `scan`, which kept each
// block's own), by file number and magic word as a scan of them alone would
// have kept them.
std::vector<GroupCount> counts_within(const BlockScan& scan, const std::vector<size_t>& members) {
  std::map<std::tuple<uint32_t, uint32_t, uint8_t, uint8_t>, PacketCount> sums;
  for (size_t i : members) {
    const FoundBlock& b = scan.blocks[i];
    const BlockCountsAt at = scan.block_counts_at[i];
    for (uint32_t k = 0; k < at.kinds; ++k) {
      const BlockCount& c = scan.block_counts[at.first + k];
      PacketCount& sum = sums[{b.file_no, b.magic(), c.channel, c.kind}];
      sum.channel = c.channel;
      sum.kind = c.kind;
      sum.packets += c.packets;
      sum.bytes += c.bytes;
    }
  }
  std::vector<GroupCount> out;
  out.reserve(sums.size());
  for (const auto& [key, c] : sums) out.push_back({std::get<0>(key), std::get<1>(key), c});
  return out;
}

}  // namespace

bool table_rings_usable(const PartitionTable& table, uint64_t card_sectors) {
  std::vector<RingBounds> rings;
  for (uint32_t t = 0; t < kRingTypeCount; ++t) {
    if (!table.enabled[t]) continue;
    const RingBounds b = ring_bounds(table, t);
    if (b.start < kFirstRingSector || b.end <= b.start) return false;
    if (card_sectors && b.end >= card_sectors) return false;
    for (const RingBounds& o : rings)
      if (b.start <= o.end && o.start <= b.end) return false;  // overlap
    rings.push_back(b);
  }
  return !rings.empty();
}

LayoutScan recover_by_scan(const SectorSource& reader, uint64_t card_sectors,
                           const ScanOptions& options) {
  LayoutScan out;
  if (card_sectors <= kDefaultERingStart) return out;
  RingBounds all{kDefaultERingStart,
                 static_cast<uint32_t>(std::min<uint64_t>(card_sectors - 1, UINT32_MAX))};
  ScanOptions with_block_counts = options;
  with_block_counts.keep_block_counts = true;  // the types split what the pass counted together
  const BlockScan scan = scan_blocks(reader, all, with_block_counts);
  out.sectors_read = scan.sectors_read;
  out.sectors_unreadable = scan.sectors_unreadable;
  const auto& blocks = scan.blocks;
  if (blocks.empty()) return out;

  // Seeds: a valid entry of type t names the first block of its recording.
  std::array<FileTableCopy, kRingTypeCount> tables;
  std::vector<int> seed(blocks.size(), -1);
  for (uint32_t t = 0; t < kRingTypeCount; ++t) {
    tables[t] = read_file_table(reader, t);
    for (uint32_t slot = 0; slot < kFileTableSlots; ++slot) {
      const FileEntry& e = tables[t].entries[slot];
      if (!tables[t].present[slot] || !entry_is_valid(e, t)) continue;
      const long j = find_block(scan, entry_start_sector(e));
      if (j < 0) continue;
      const FoundBlock& b = blocks[static_cast<size_t>(j)];
      if (b.file_no != 0 && slot_of_file_no(b.file_no) == slot && seed[static_cast<size_t>(j)] < 0) {
        seed[static_cast<size_t>(j)] = static_cast<int>(t);
        ++out.named_blocks;
      }
    }
  }

  // A ring's blocks link only into the same ring: blocks joined by links
  // share a type, the one most of their seeds name.
  Sets sets(blocks.size());
  for (size_t i = 0; i < blocks.size(); ++i) {
    if (blocks[i].next == blocks[i].sector) continue;
    const long j = find_block(scan, blocks[i].next);
    if (j >= 0) sets.unite(i, static_cast<size_t>(j));
  }
  std::vector<std::array<uint32_t, kRingTypeCount>> votes(blocks.size());
  for (auto& v : votes) v.fill(0);
  for (size_t i = 0; i < blocks.size(); ++i)
    if (seed[i] >= 0) ++votes[sets.find(i)][static_cast<size_t>(seed[i])];
  std::vector<int> type_of(blocks.size(), -1);
  std::vector<std::pair<uint32_t, int>> typed;  // (sector, type) of blocks of voted sets
  for (size_t i = 0; i < blocks.size(); ++i) {
    const auto& v = votes[sets.find(i)];
    const auto best = std::max_element(v.begin(), v.end());
    if (*best == 0) continue;
    type_of[i] = static_cast<int>(best - v.begin());
    typed.emplace_back(blocks[i].sector, type_of[i]);
  }
  // A set no entry names takes the type of the nearest typed block before
  // it (a ring is one stretch of sectors), else after it; with no entry at
  // all, everything is taken for the first ring.
  for (size_t i = 0; i < blocks.size(); ++i) {
    if (type_of[i] >= 0) continue;
    if (typed.empty()) {
      type_of[i] = 0;
      continue;
    }
    auto it = std::upper_bound(typed.begin(), typed.end(), std::make_pair(blocks[i].sector, 99));
    type_of[i] = it == typed.begin() ? typed.front().second : std::prev(it)->second;
  }

  // Each type's blocks, and where its ring begins.
  std::array<std::vector<size_t>, kRingTypeCount> members;
  for (size_t i = 0; i < blocks.size(); ++i) members[static_cast<size_t>(type_of[i])].push_back(i);
  std::vector<uint32_t> order;
  for (uint32_t t = 0; t < kRingTypeCount; ++t)
    if (!members[t].empty()) order.push_back(t);
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    return blocks[members[a].front()].sector < blocks[members[b].front()].sector;
  });
  for (size_t k = 0; k < order.size(); ++k) {
    const uint32_t t = order[k];
    RingRecovery ring;
    ring.type = t;
    BlockScan& sub = ring.scan;
    uint64_t end = k + 1 < order.size() ? uint64_t{blocks[members[order[k + 1]].front()].sector} - 1
                                        : all.end;
    for (size_t i : members[t]) end = std::max<uint64_t>(end, uint64_t{blocks[i].sector} + blocks[i].sectors - 1);
    sub.bounds = {blocks[members[t].front()].sector, static_cast<uint32_t>(std::min<uint64_t>(end, all.end))};
    for (size_t i : members[t]) {
      sub.blocks.push_back(blocks[i]);
      // The pass cut it short at a later block's header.
      if (block_extent_sectors(blocks[i].data_size) > blocks[i].sectors) ++sub.blocks_cut;
    }
    sub.counts = counts_within(scan, members[t]);
    sub.unreadable = scan.unreadable;
    sub.sectors_unreadable = unreadable_within(scan, sub.bounds);
    sub.sectors_read = sub.bounds.sectors() - sub.sectors_unreadable;
    sub.requests = scan.requests;
    sub.largest_request = scan.largest_request;
    const FileTableCopy& table = tables[t];
    ring.file_table_read =
        std::find(table.present.begin(), table.present.end(), true) != table.present.end();
    ring.recordings = group_recordings(t, sub, [&](uint32_t slot) -> const FileEntry* {
      if (slot >= kFileTableSlots || !table.present[slot]) return nullptr;
      return &table.entries[slot];
    });
    out.rings.push_back(std::move(ring));
  }
  std::sort(out.rings.begin(), out.rings.end(),
            [](const RingRecovery& a, const RingRecovery& b) { return a.type < b.type; });
  return out;
}

}  // namespace kov::recovery
