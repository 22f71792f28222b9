#include "recovery/recordings.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <utility>

#include "records/card_text.h"

namespace kov::recovery {
using namespace layout;

namespace {

using Key = std::pair<uint32_t, uint32_t>;  // file_no, magic

Key key_of(const FoundBlock& b) { return {b.file_no, b.magic}; }

// Everything the grouping asks about the scan as a whole.
struct Links {
  const BlockScan& scan;
  std::vector<std::pair<uint32_t, uint32_t>> into;  // (next, block) without self links, sorted
  std::vector<uint64_t> reach;                     // max extent end over blocks 0..i

  explicit Links(const BlockScan& s) : scan(s) {
    const auto& blocks = s.blocks;
    reach.resize(blocks.size());
    uint64_t r = 0;
    for (size_t i = 0; i < blocks.size(); ++i) {
      if (blocks[i].next != blocks[i].sector) into.emplace_back(blocks[i].next, static_cast<uint32_t>(i));
      r = std::max<uint64_t>(r, uint64_t{blocks[i].sector} + blocks[i].sectors);
      reach[i] = r;
    }
    std::sort(into.begin(), into.end());
  }

  // Blocks whose next names `sector`.
  std::pair<size_t, size_t> pointing_at(uint32_t sector) const {
    auto lo = std::lower_bound(into.begin(), into.end(), std::make_pair(sector, uint32_t{0}));
    auto hi = std::upper_bound(into.begin(), into.end(), std::make_pair(sector, UINT32_MAX));
    return {static_cast<size_t>(lo - into.begin()), static_cast<size_t>(hi - into.begin())};
  }

  // True when `sector` lies inside some found block's sectors.
  bool covered(uint64_t sector) const {
    const auto& blocks = scan.blocks;
    auto it = std::upper_bound(blocks.begin(), blocks.end(), sector,
                               [](uint64_t s, const FoundBlock& b) { return s < b.sector; });
    if (it == blocks.begin()) return false;
    return reach[static_cast<size_t>(it - blocks.begin()) - 1] > sector;
  }
};

// Chains the blocks of one group along next. `members` are block indexes in
// sector order. Every block lands in exactly one segment, cycles included.
std::vector<std::vector<uint32_t>> chain_segments(const BlockScan& scan,
                                                  const std::vector<uint32_t>& members) {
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
  std::vector<std::vector<uint32_t>> segments;
  auto walk = [&](size_t from) {
    std::vector<uint32_t> seg;
    for (uint32_t i = static_cast<uint32_t>(from); i != kNone && !seen[i]; i = succ[i]) {
      seen[i] = true;
      seg.push_back(members[i]);
    }
    segments.push_back(std::move(seg));
  };
  for (size_t i = 0; i < n; ++i)
    if (!has_pred[i]) walk(i);
  for (size_t i = 0; i < n; ++i)  // what is left lies on cycles
    if (!seen[i]) walk(i);
  return segments;
}

// Puts the segments of one recording in recording order. A recording was
// written in one sweep of the ring, so its pieces lie on one arc of it: they
// are taken in sector order, starting behind the widest gap between them
// (which is where the ring's end lies for a recording that wrapped).
void order_segments(std::vector<std::vector<uint32_t>>& segments, const BlockScan& scan) {
  if (segments.size() < 2) return;
  const auto& blocks = scan.blocks;
  std::sort(segments.begin(), segments.end(), [&](const auto& a, const auto& b) {
    return blocks[a.front()].sector < blocks[b.front()].sector;
  });
  const uint64_t ring = scan.bounds.sectors();
  size_t widest = 0;
  uint64_t widest_gap = 0;
  for (size_t i = 0; i < segments.size(); ++i) {
    uint64_t tail = blocks[segments[i].back()].sector;
    uint64_t head = blocks[segments[(i + 1) % segments.size()].front()].sector;
    uint64_t gap = head >= tail ? head - tail : head + ring - tail;
    if (gap > widest_gap) {
      widest_gap = gap;
      widest = i;
    }
  }
  std::rotate(segments.begin(), segments.begin() + static_cast<long>((widest + 1) % segments.size()),
              segments.end());
}

bool head_is_start(const Links& links, const FoundBlock& head, const FileEntry* entry,
                   uint32_t type) {
  if (entry && entry_is_valid(*entry, type) && entry_start_sector(*entry) == head.sector)
    return true;
  auto [lo, hi] = links.pointing_at(head.sector);
  for (size_t k = lo; k < hi; ++k) {
    const FoundBlock& b = links.scan.blocks[links.into[k].second];
    if (b.file_no != 0 && b.file_no == head.file_no - 1u) return true;  // the file before
  }
  // The first block of a ring nothing had been written into before.
  return head.sector == links.scan.bounds.start && lo == hi;
}

bool tail_leads_out(const Links& links, const FoundBlock& tail) {
  if (tail.next == tail.sector) return true;  // ends its own chain
  long j = find_block(links.scan, tail.next);
  if (j >= 0) {
    const FoundBlock& y = links.scan.blocks[static_cast<size_t>(j)];
    if (y.file_no == 0) return false;  // a format's empty block took the successor's place
    if (key_of(y) == key_of(tail)) return false;  // runs back into its own blocks
    if (y.file_no == tail.file_no) return true;    // a new recording tag: the reader ends here
    if (y.file_no == tail.file_no + 1u) return true;  // the next file
    if (y.file_no < tail.file_no) return true;        // older data ahead: the newest block
    return false;  // newer data, not the next file: the rest was overwritten
  }
  if (!links.scan.bounds.contains(tail.next)) return false;  // a link that cannot be right
  // Sectors the pass could not read (or that lie past the end of an image
  // cut short): what followed there is not known.
  if (links.scan.is_unreadable(tail.next)) return false;
  // Inside another block's data: what followed was overwritten.
  if (links.covered(tail.next)) return false;
  // No header where the link points. What the pass found behind that sector
  // tells why: nothing at all, or older data (the remains of a block the
  // newest one overwrote, then older blocks), means the recording ended
  // here; the next file or this one's own blocks mean a block in between
  // lost its header.
  const auto& blocks = links.scan.blocks;
  auto it = std::lower_bound(blocks.begin(), blocks.end(), tail.next,
                             [](const FoundBlock& b, uint32_t s) { return b.sector < s; });
  if (it == blocks.end()) return true;
  return it->file_no < tail.file_no;
}

void add_counts(std::map<std::pair<uint8_t, uint8_t>, PacketCount>& into, const BlockScan& scan,
                const FoundBlock& b) {
  for (const BlockCount& c : counts_of(scan, b)) {
    PacketCount& t = into[{c.channel, c.kind}];
    t.channel = c.channel;
    t.kind = c.kind;
    t.packets += c.packets;
    t.bytes += c.bytes;
  }
}


}  // namespace

std::string fallback_name(uint32_t type, uint32_t file_no) {
  char buf[48];
  char letter = type < kRingTypeCount ? kTypeLetters[type] : 'X';
  std::snprintf(buf, sizeof buf, "%c_recovered_%06u", letter, file_no);
  return buf;
}

std::vector<Recording> group_recordings(uint32_t type, const BlockScan& scan,
                                        const EntryLookup& entries) {
  const auto& blocks = scan.blocks;
  Links links(scan);
  std::map<Key, std::vector<uint32_t>> groups;
  for (size_t i = 0; i < blocks.size(); ++i)
    if (blocks[i].file_no != 0) groups[key_of(blocks[i])].push_back(static_cast<uint32_t>(i));

  std::vector<Recording> out;
  for (auto& [key, members] : groups) {
    Recording r;
    r.type = type;
    r.file_no = key.first;
    r.magic = key.second;
    auto segments = chain_segments(scan, members);
    std::vector<uint32_t>().swap(members);  // done with: memory goes back as the groups go
    order_segments(segments, scan);
    r.segments = static_cast<uint32_t>(segments.size());
    for (auto& seg : segments) r.blocks.insert(r.blocks.end(), seg.begin(), seg.end());
    for (size_t bi : r.blocks) r.block_sectors.push_back(blocks[bi].sector);
    r.start_sector = r.block_sectors.front();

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

    std::map<std::pair<uint8_t, uint8_t>, PacketCount> counts;
    for (size_t bi : r.blocks) {
      const FoundBlock& b = blocks[bi];
      add_counts(counts, scan, b);
      if (b.stop != PacketStop::kEnd) r.damaged = true;
      if (b.packets == 0) continue;
      if (!r.has_stamps) r.first_stamp = b.first_stamp;
      r.has_stamps = true;
      r.last_stamp = b.last_stamp;
      r.packets += b.packets;
    }
    for (auto& [k, c] : counts) {
      r.payload_bytes += c.bytes;
      r.counts.push_back(c);
    }
    r.head_confirmed = head_is_start(links, blocks[r.blocks.front()], entry, type);
    r.tail_confirmed = tail_leads_out(links, blocks[r.blocks.back()]);
    r.tail_unreadable = scan.is_unreadable(blocks[r.blocks.back()].next) ||
                        blocks[r.blocks.back()].stop == PacketStop::kUnreadable;
    if (r.tail_unreadable) r.tail_confirmed = false;
    r.tail_next = blocks[r.blocks.back()].next;
    r.complete = r.segments == 1 && r.head_confirmed && r.tail_confirmed;
    out.push_back(std::move(r));
  }

  // Recording order: by number, and for equal numbers by where they begin.
  std::stable_sort(out.begin(), out.end(), [&](const Recording& a, const Recording& b) {
    if (a.file_no != b.file_no) return a.file_no < b.file_no;
    return blocks[a.blocks.front()].sector < blocks[b.blocks.front()].sector;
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
