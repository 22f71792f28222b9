#include "recovery/recordings.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <span>
#include <utility>

#include "records/card_text.h"

namespace kov::recovery {
using namespace layout;

namespace {

using Key = std::pair<uint32_t, uint32_t>;  // file_no, magic

Key key_of(const FoundBlock& b) { return {b.file_no, b.magic()}; }

// True when `sector` lies inside some found block's sectors. The blocks
// never overlap (each ends before the next header), so only the last block
// that begins at or before `sector` can hold it.
bool covered(const BlockScan& scan, uint64_t sector) {
  const auto& blocks = scan.blocks;
  auto it = std::upper_bound(blocks.begin(), blocks.end(), sector,
                             [](uint64_t s, const FoundBlock& b) { return s < b.sector; });
  if (it == blocks.begin()) return false;
  const FoundBlock& b = *std::prev(it);
  return uint64_t{b.sector} + b.sectors > sector;
}

// The blocks of one group chained along next, as runs ("segments") one
// behind the other: `blocks` holds the block indexes, segment after segment,
// and `starts` where each segment begins in it.
struct Segments {
  std::vector<uint32_t> blocks;
  std::vector<uint32_t> starts;
  size_t count() const { return starts.size(); }
  uint32_t front(size_t k) const { return blocks[starts[k]]; }
  uint32_t back(size_t k) const {
    return blocks[(k + 1 < starts.size() ? starts[k + 1] : blocks.size()) - 1];
  }
};

// Chains the blocks of one group along next. `members` are block indexes in
// sector order. Every block lands in exactly one segment, cycles included.
Segments chain_segments(const BlockScan& scan, std::span<const uint32_t> members) {
  const auto& blocks = scan.blocks;
  const size_t n = members.size();
  constexpr uint32_t kNone = UINT32_MAX;
  auto local_of = [&](size_t block) -> uint32_t {
    auto it = std::lower_bound(members.begin(), members.end(), block);
    return (it != members.end() && *it == block) ? static_cast<uint32_t>(it - members.begin()) : kNone;
  };
  std::vector<uint32_t> succ(n, kNone);
  std::vector<bool> has_pred(n, false);
  for (size_t i = 0; i < n; ++i) {
    const FoundBlock& b = blocks[members[i]];
    if (b.next == b.sector) continue;  // ends its chain
    long j = find_block(scan, b.next);
    if (j < 0 || key_of(blocks[static_cast<size_t>(j)]) != key_of(b)) continue;
    const uint32_t lj = local_of(static_cast<size_t>(j));
    if (lj == kNone) continue;
    succ[i] = lj;
    has_pred[lj] = true;
  }
  std::vector<bool> seen(n, false);
  Segments segments;
  segments.blocks.reserve(n);
  auto walk = [&](size_t from) {
    segments.starts.push_back(static_cast<uint32_t>(segments.blocks.size()));
    for (uint32_t i = static_cast<uint32_t>(from); i != kNone && !seen[i]; i = succ[i]) {
      seen[i] = true;
      segments.blocks.push_back(members[i]);
    }
  };
  for (size_t i = 0; i < n; ++i)
    if (!has_pred[i]) walk(i);
  for (size_t i = 0; i < n; ++i)  // what is left lies on cycles
    if (!seen[i]) walk(i);
  return segments;
}

// The segments of one recording in recording order, as indexes into
// `segments`. A recording was written in one sweep of the ring, so its
// pieces lie on one arc of it: they are taken in sector order, starting
// behind the widest gap between them (which is where the ring's end lies for
// a recording that wrapped).
std::vector<uint32_t> order_segments(const Segments& segments, const BlockScan& scan) {
  std::vector<uint32_t> order(segments.count());
  for (size_t k = 0; k < order.size(); ++k) order[k] = static_cast<uint32_t>(k);
  if (order.size() < 2) return order;
  const auto& blocks = scan.blocks;
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    return blocks[segments.front(a)].sector < blocks[segments.front(b)].sector;
  });
  const uint64_t ring = scan.bounds.sectors();
  size_t widest = 0;
  uint64_t widest_gap = 0;
  for (size_t i = 0; i < order.size(); ++i) {
    uint64_t tail = blocks[segments.back(order[i])].sector;
    uint64_t head = blocks[segments.front(order[(i + 1) % order.size()])].sector;
    uint64_t gap = head >= tail ? head - tail : head + ring - tail;
    if (gap > widest_gap) {
      widest_gap = gap;
      widest = i;
    }
  }
  std::rotate(order.begin(), order.begin() + static_cast<long>((widest + 1) % order.size()),
              order.end());
  return order;
}

bool tail_leads_out(const BlockScan& scan, const FoundBlock& tail) {
  if (tail.next == tail.sector) return true;  // ends its own chain
  long j = find_block(scan, tail.next);
  if (j >= 0) {
    const FoundBlock& y = scan.blocks[static_cast<size_t>(j)];
    if (y.file_no == 0) return false;  // a format's empty block took the successor's place
    if (key_of(y) == key_of(tail)) return false;  // runs back into its own blocks
    if (y.file_no == tail.file_no) return true;    // a new recording tag: the reader ends here
    if (y.file_no == tail.file_no + 1u) return true;  // the next file
    if (y.file_no < tail.file_no) return true;        // older data ahead: the newest block
    return false;  // newer data, not the next file: the rest was overwritten
  }
  if (!scan.bounds.contains(tail.next)) return false;  // a link that cannot be right
  // Sectors the pass could not read (or that lie past the end of an image
  // cut short): what followed there is not known.
  if (scan.is_unreadable(tail.next)) return false;
  // Inside another block's data: what followed was overwritten.
  if (covered(scan, tail.next)) return false;
  // No header where the link points. What the pass found behind that sector
  // tells why: nothing at all, or older data (the remains of a block the
  // newest one overwrote, then older blocks), means the recording ended
  // here; the next file or this one's own blocks mean a block in between
  // lost its header.
  const auto& blocks = scan.blocks;
  auto it = std::lower_bound(blocks.begin(), blocks.end(), tail.next,
                             [](const FoundBlock& b, uint32_t s) { return b.sector < s; });
  if (it == blocks.end()) return true;
  return it->file_no < tail.file_no;
}

// Whether each recording's first block is where it began, as far as other
// blocks' links tell: the block of the file before links to it, or (for the
// first block of the ring) none does. One pass over the blocks; memory per
// recording, not per block.
void confirm_heads(const BlockScan& scan, std::vector<Recording>& recs) {
  std::vector<std::pair<uint32_t, uint32_t>> heads;  // (sector, recording)
  heads.reserve(recs.size());
  for (size_t k = 0; k < recs.size(); ++k) heads.emplace_back(recs[k].start_sector, static_cast<uint32_t>(k));
  std::sort(heads.begin(), heads.end());
  std::vector<uint8_t> linked(recs.size(), 0), from_previous(recs.size(), 0);
  for (const FoundBlock& b : scan.blocks) {
    if (b.next == b.sector) continue;  // a block naming itself links nowhere
    auto it = std::lower_bound(heads.begin(), heads.end(), std::make_pair(b.next, uint32_t{0}));
    if (it == heads.end() || it->first != b.next) continue;
    const Recording& r = recs[it->second];
    linked[it->second] = 1;
    if (b.file_no != 0 && b.file_no == r.file_no - 1u) from_previous[it->second] = 1;  // the file before
  }
  for (size_t k = 0; k < recs.size(); ++k) {
    Recording& r = recs[k];
    // The first block of a ring nothing had been written into before.
    const bool ring_start = r.start_sector == scan.bounds.start && !linked[k];
    r.head_confirmed = r.head_confirmed || from_previous[k] || ring_start;
    r.complete = r.segments == 1 && r.head_confirmed && r.tail_confirmed;
  }
}

}  // namespace

std::vector<uint32_t> block_sectors(const BlockScan& scan, const Recording& r) {
  std::vector<uint32_t> out;
  out.reserve(r.blocks.size());
  for (uint32_t bi : r.blocks) out.push_back(scan.blocks[bi].sector);
  return out;
}

std::string fallback_name(uint32_t type, uint32_t file_no) {
  char buf[48];
  char letter = type < kRingTypeCount ? kTypeLetters[type] : 'X';
  std::snprintf(buf, sizeof buf, "%c_recovered_%06u", letter, file_no);
  return buf;
}

std::vector<Recording> group_recordings(uint32_t type, const BlockScan& scan,
                                        const EntryLookup& entries) {
  const auto& blocks = scan.blocks;
  // The blocks of every group together, in sector order within each: 4
  // bytes a block, the only per-block memory of the grouping besides each
  // recording's list of its blocks.
  std::vector<uint32_t> by_key;
  {
    size_t n = 0;
    for (const FoundBlock& b : blocks) n += b.file_no != 0;
    by_key.reserve(n);
  }
  for (size_t i = 0; i < blocks.size(); ++i)
    if (blocks[i].file_no != 0) by_key.push_back(static_cast<uint32_t>(i));
  std::sort(by_key.begin(), by_key.end(), [&](uint32_t a, uint32_t b) {
    const Key ka = key_of(blocks[a]), kb = key_of(blocks[b]);
    return ka != kb ? ka < kb : a < b;
  });

  std::vector<Recording> out;
  for (size_t g = 0; g < by_key.size();) {
    const Key key = key_of(blocks[by_key[g]]);
    size_t end = g + 1;
    while (end < by_key.size() && key_of(blocks[by_key[end]]) == key) ++end;
    const std::span<const uint32_t> members(by_key.data() + g, end - g);
    g = end;

    Recording r;
    r.type = type;
    r.file_no = key.first;
    r.magic = key.second;
    {
      Segments segments = chain_segments(scan, members);
      const std::vector<uint32_t> order = order_segments(segments, scan);
      r.segments = static_cast<uint32_t>(order.size());
      // Mostly the order is the segments' own, turned round: the list is
      // then rotated where it stands instead of copied.
      bool rotated = true;
      for (size_t i = 1; i < order.size() && rotated; ++i)
        rotated = order[i] == (order[i - 1] + 1) % order.size();
      if (rotated) {
        std::rotate(segments.blocks.begin(), segments.blocks.begin() + segments.starts[order.front()],
                    segments.blocks.end());
        r.blocks = std::move(segments.blocks);
      } else {
        r.blocks.reserve(members.size());
        for (uint32_t k : order) {
          const uint32_t from = segments.starts[k];
          const uint32_t to = k + 1 < segments.count() ? segments.starts[k + 1]
                                                       : static_cast<uint32_t>(segments.blocks.size());
          r.blocks.insert(r.blocks.end(), segments.blocks.begin() + from, segments.blocks.begin() + to);
        }
      }
    }
    const FoundBlock& head = blocks[r.blocks.front()];
    const FoundBlock& tail = blocks[r.blocks.back()];
    r.start_sector = head.sector;
    r.tail_sector = tail.sector;

    const FileEntry* entry = entries ? entries(slot_of_file_no(r.file_no)) : nullptr;
    const bool valid = entry && entry_is_valid(*entry, type);
    if (valid) {
      r.name = printable_card_text(entry_name(*entry), kFeNameBytes);
      r.name_bytes = card_text_bytes(entry_name(*entry), kFeNameBytes);
      r.frame_rate = entry_frame_rate(*entry);
      r.name_from_table = true;
    }
    if (r.name.empty()) {
      r.name = fallback_name(type, r.file_no);
      r.name_from_table = false;
    }

    for (const GroupCount& c : counts_of(scan, r.file_no, r.magic)) {
      r.payload_bytes += c.count.bytes;
      r.counts.push_back(c.count);
    }
    for (uint32_t bi : r.blocks) {
      const FoundBlock& b = blocks[bi];
      if (b.stop != PacketStop::kEnd) r.damaged = true;
      if (b.packets == 0) continue;
      if (!r.has_stamps) r.first_stamp = b.first_stamp;
      r.has_stamps = true;
      r.last_stamp = b.last_stamp;
      r.packets += b.packets;
    }
    // The entry names its first block; the links are asked below.
    r.head_confirmed = valid && entry_start_sector(*entry) == head.sector;
    r.tail_confirmed = tail_leads_out(scan, tail);
    r.tail_unreadable = scan.is_unreadable(tail.next) || tail.stop == PacketStop::kUnreadable;
    if (r.tail_unreadable) r.tail_confirmed = false;
    r.tail_next = tail.next;
    out.push_back(std::move(r));
  }
  std::vector<uint32_t>().swap(by_key);
  confirm_heads(scan, out);

  // Recording order: by number, and for equal numbers by where they begin.
  std::stable_sort(out.begin(), out.end(), [&](const Recording& a, const Recording& b) {
    if (a.file_no != b.file_no) return a.file_no < b.file_no;
    return a.start_sector < b.start_sector;
  });
  // Names are used as file names: two recordings never share one.
  std::set<std::string> used;
  for (Recording& r : out) {
    std::string name = r.name;
    if (used.count(name)) {
      char tag[16];
      std::snprintf(tag, sizeof tag, "_%02x", r.magic & 0xFFu);
      name = r.name + tag;
      for (int k = 2; used.count(name); ++k) name = r.name + tag + "_" + std::to_string(k);
    }
    used.insert(name);
    r.name = name;
  }
  return out;
}

}  // namespace kov::recovery
