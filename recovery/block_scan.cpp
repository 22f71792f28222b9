#include "recovery/block_scan.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <tuple>

#include "logic/stream/block_cursor.h"
#include "records/bytes.h"

namespace kov::recovery {
using namespace layout;

namespace {

// After a failed request the pass retries its sectors in pieces of this
// size, so that one bad sector costs little of what lies around it.
constexpr uint32_t kRetrySectors = 128;
constexpr uint32_t kMinRequestSectors = 1;
constexpr uint32_t kMaxRequestSectors = 65536;  // 32 MiB

// The packet walk of one block whose packets area reaches beyond the bytes
// read so far: the block cursor standing in it, handed every span of the
// partition in order (kov::SpanFeed keeps the few bytes of a packet header
// that straddles two spans). The cursor's extent is the 48 header bytes and
// the packets area's limit (packet_area_limit, lowered to a later block's
// header).
struct Walker {
  size_t block;
  BlockCursor cursor;
  SpanFeed feed;
  bool cut = false;  // the extent was lowered to a later block's header
};

Walker walker_of(size_t block, uint64_t header_sector, const BlockHeader& h) {
  Walker w;
  w.block = block;
  w.cursor.header = h;
  w.cursor.loaded = 1;
  w.cursor.block.own_sector = static_cast<uint32_t>(header_sector);
  w.cursor.block.extent = kBlockHeaderBytes + packet_area_limit(h.data_size);
  w.feed.image_at = header_sector * kSectorBytes;
  return w;
}

// A later block's header stands at `header_sector`: the walker's block's
// packets end before it (that block overwrote the rest of its data).
void cut_at(Walker& w, uint64_t header_sector) {
  const uint64_t room = header_sector * kSectorBytes - w.feed.image_at;
  if (room >= w.cursor.block.extent) return;
  w.cut = true;
  w.cursor.block.extent = static_cast<uint32_t>(room);
}

// The block found last ends before the header found next, whether its
// packets are still being walked or stopped early: no sector is counted for
// two blocks.
void end_before(BlockScan& scan, uint64_t header_sector) {
  if (scan.blocks.empty()) return;
  FoundBlock& prev = scan.blocks.back();
  if (uint64_t{prev.sector} + prev.sectors <= header_sector) return;
  prev.sectors = static_cast<uint32_t>(header_sector - prev.sector);
  ++scan.blocks_cut;
}

// The packets counted so far, by file number, magic, channel and kind. The
// entries used last are remembered: a block's packets cycle through a few
// channels and kinds, mostly those of the block before.
struct Counter {
  using Key = std::tuple<uint32_t, uint32_t, uint8_t, uint8_t>;
  using Totals = std::map<Key, PacketCount>;
  Totals totals;
  static constexpr size_t kRecent = 8;
  std::array<Totals::iterator, kRecent> recent{};
  size_t recent_used = 0, recent_next = 0;

  void add(uint32_t file_no, uint32_t magic, const PacketHeader& p) {
    const Key key{file_no, magic, p.channel, p.kind};
    for (size_t i = 0; i < recent_used; ++i)
      if (recent[i]->first == key) return count(recent[i]->second, p);
    auto it = totals.try_emplace(key).first;
    it->second.channel = p.channel;
    it->second.kind = p.kind;
    recent[recent_next] = it;
    recent_next = (recent_next + 1) % kRecent;
    recent_used = std::min(recent_used + 1, kRecent);
    count(it->second, p);
  }
  static void count(PacketCount& c, const PacketHeader& p) {
    ++c.packets;
    c.bytes += p.size;
  }
  // The totals in order, into `out`; the map is gone afterwards.
  void move_to(std::vector<GroupCount>& out) {
    out.reserve(totals.size());
    for (auto& [key, c] : totals) out.push_back({std::get<0>(key), std::get<1>(key), c});
    totals.clear();
    recent_used = 0;
  }
};

// With keep_block_counts: a block's counts are the last entries of
// scan.block_counts while its packets are walked: the walk of a block ends
// before the next block's begins (each is cut at the next header), so
// appending keeps them together.
void count_in_block(BlockScan& scan, BlockCountsAt& b, const PacketHeader& p) {
  auto& all = scan.block_counts;
  if (b.kinds == 0) b.first = all.size();
  if (b.first + b.kinds != all.size()) {
    // Not the last block counted (cannot happen as the pass runs): its
    // counts move to the end.
    const uint64_t from = b.first;
    b.first = all.size();
    for (uint32_t i = 0; i < b.kinds; ++i) all.push_back(all[from + i]);
  }
  auto begin = all.begin() + static_cast<long>(b.first);
  auto it = std::lower_bound(begin, all.end(), p, [](const BlockCount& c, const PacketHeader& h) {
    return c.channel != h.channel ? c.channel < h.channel : c.kind < h.kind;
  });
  if (it == all.end() || it->channel != p.channel || it->kind != p.kind) {
    if (b.kinds == UINT16_MAX) return;  // 9 x 7 at most (the ranges taken): cannot happen
    BlockCount c;
    c.channel = p.channel;
    c.kind = p.kind;
    it = all.insert(it, c);
    ++b.kinds;
  }
  ++it->packets;
  it->bytes += p.size;
}

void count_packet(BlockScan& scan, Counter& counter, size_t block, const PacketHeader& p) {
  FoundBlock& b = scan.blocks[block];
  if (b.packets == 0) b.first_stamp = p.stamp;
  b.last_stamp = p.stamp;
  ++b.packets;
  counter.add(b.file_no, b.magic(), p);
  if (!scan.block_counts_at.empty()) count_in_block(scan, scan.block_counts_at[block], p);
}

// How the pass takes a packet: recovery's test and the whole packet inside
// the walked extent; it counts packets and never needs their payloads.
constexpr PacketRules kPassPackets{
    .test = kRecoveryPacketTest, .payload = false, .within_extent = true};

// Feeds the span [span_start, span_start + span_len) of card bytes to the
// walker. Returns true when the block's packets are done.
bool feed(Walker& w, BlockScan& scan, Counter& counter, uint64_t span_start, const uint8_t* span,
          uint64_t span_len) {
  FoundBlock& b = scan.blocks[w.block];
  BlockCursor& c = w.cursor;
  w.feed.span_start = span_start;
  w.feed.span = span;
  w.feed.span_len = span_len;
  const uint32_t limit = c.block.extent - kBlockHeaderBytes;
  while (c.loaded) {
    PacketStop stop;
    if (!packet_may_follow(c.offset, limit, b.data_size, &stop)) {
      b.stop = w.cut ? PacketStop::kOverwritten : stop;
      return true;
    }
    PacketHeader p;
    const PacketVerdict v = packet_in_span(c, w.feed, kPassPackets, &p);
    if (v == PacketVerdict::kBeyondRead && !w.feed.missed) return false;  // in a later span
    if (v != PacketVerdict::kTaken) {
      stop = packet_stop_of(v);
      b.stop = w.cut && stop == PacketStop::kCut ? PacketStop::kOverwritten : stop;
      return true;
    }
    count_packet(scan, counter, w.block, p);
    step_past(c, p);
  }
  // The step past the last packet reached data_size, which is then the
  // area's limit: no later header cut it.
  b.stop = PacketStop::kEnd;
  return true;
}

}  // namespace

bool is_block_header_at(const uint8_t* p, uint64_t s, const RingBounds& bounds) {
  if (!is_block_magic(load_u32(p + kBhMagicOffset))) return false;
  if (load_u32(p + kBhOwnSectorOffset) != s) return false;
  if (!bounds.contains(s)) return false;
  uint64_t last = s + block_extent_sectors(load_u32(p + kBhDataSizeOffset)) - 1;
  return last <= bounds.end;
}

BlockScan scan_blocks(const SectorSource& reader, const RingBounds& bounds,
                      const ScanOptions& options) {
  BlockScan scan;
  scan.bounds = bounds;
  const uint64_t total = bounds.sectors();
  if (total == 0) return scan;

  const uint32_t request =
      std::clamp(options.request_sectors, kMinRequestSectors, kMaxRequestSectors);
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[uint64_t{request} * kSectorBytes]);
  std::vector<Walker> open;
  std::vector<uint32_t> headers;  // of the span in hand
  Counter counter;

  uint64_t pos = bounds.start;
  const uint64_t stop_at = uint64_t{bounds.end} + 1;
  uint64_t retry_until = 0;  // while pos < retry_until, requests are small
  while (pos < stop_at) {
    if (pos >= retry_until && open.empty()) {
      // Holes of a sparse image read as zeros, which hold no block header:
      // the requests that would lie wholly in one are not made. Only whole
      // requests are stepped over, so every request the pass makes starts
      // where it would have, and none while a block's packets are walked.
      const uint64_t data = std::min(data_at_or_above(reader, pos), stop_at);
      // The last request may be shorter: a hole to the end covers it too.
      const uint64_t skip = data == stop_at ? data - pos : (data - pos) / request * request;
      if (skip != 0) {
        scan.sectors_read += skip;
        scan.sectors_skipped += skip;
        pos += skip;
        if (options.progress) options.progress(options.progress_context, pos - bounds.start, total);
        continue;
      }
    }
    uint32_t ask = static_cast<uint32_t>(
        std::min<uint64_t>(pos < retry_until ? std::min(request, kRetrySectors) : request,
                           stop_at - pos));
    if (pos < retry_until) ask = static_cast<uint32_t>(std::min<uint64_t>(ask, retry_until - pos));
    uint32_t got = whole_sectors(read_sectors(reader, pos, buffer.get(), ask));
    ++scan.requests;
    scan.largest_request = std::max(scan.largest_request, ask);
    if (got == 0) {
      if (ask > kRetrySectors && pos >= retry_until) {
        retry_until = pos + ask;  // go over these sectors again in small pieces
        continue;
      }
      // Unreadable: blocks whose packets reach into these sectors end here.
      for (Walker& w : open) scan.blocks[w.block].stop = PacketStop::kUnreadable;
      open.clear();
      scan.sectors_unreadable += ask;
      if (!scan.unreadable.empty() && scan.unreadable.back().second == pos)
        scan.unreadable.back().second = pos + ask;
      else
        scan.unreadable.emplace_back(pos, pos + ask);
      pos += ask;
    } else {
      const uint64_t span_start = pos * kSectorBytes;
      const uint64_t span_len = uint64_t{got} * kSectorBytes;
      const uint8_t* span = buffer.get();
      // The headers in these sectors, in order. Only the first word is
      // looked at in the common case, so the pass costs little more than the
      // reads.
      headers.clear();
      for (uint32_t i = 0; i < got; ++i) {
        const uint8_t* p = span + uint64_t{i} * kSectorBytes;
        if (is_block_magic(load_u32(p)) && is_block_header_at(p, pos + i, bounds))
          headers.push_back(i);
      }
      // Blocks begun earlier go on with these bytes, up to the first new header.
      if (!headers.empty())
        for (Walker& w : open) cut_at(w, pos + headers.front());
      std::erase_if(open, [&](Walker& w) {
        return feed(w, scan, counter, span_start, span, span_len);
      });
      for (size_t k = 0; k < headers.size(); ++k) {
        const uint64_t s = pos + headers[k];
        BlockHeader h = parse_block_header(span + uint64_t{headers[k]} * kSectorBytes);
        end_before(scan, s);
        FoundBlock b;
        b.sector = h.own_sector;
        b.next = h.next;
        b.tag = static_cast<uint8_t>(h.magic & 0xFFu);
        b.file_no = h.file_no;
        b.data_size = h.data_size;
        b.wrapped = h.wrapped;
        b.sectors = static_cast<uint32_t>(block_extent_sectors(h.data_size));
        scan.blocks.push_back(b);
        if (options.keep_block_counts) scan.block_counts_at.emplace_back();
        Walker w = walker_of(scan.blocks.size() - 1, s, h);
        if (k + 1 < headers.size()) cut_at(w, pos + headers[k + 1]);
        const uint64_t area_start = s * kSectorBytes + kBlockHeaderBytes;
        const uint64_t from = area_start - span_start;
        if (!feed(w, scan, counter, area_start, span + from, span_len - from))
          open.push_back(w);
      }
      if (options.seen) options.seen(options.seen_context, pos, span, got);
      scan.sectors_read += got;
      pos += got;
    }
    if (options.progress) options.progress(options.progress_context, pos - bounds.start, total);
  }
  // Whatever is still open ran out of partition; cannot happen for blocks
  // that fit, but a walker never outlives the pass.
  for (Walker& w : open) scan.blocks[w.block].stop = PacketStop::kUnreadable;
  counter.move_to(scan.counts);
  return scan;
}

bool BlockScan::is_unreadable(uint64_t sector) const {
  auto it = std::upper_bound(unreadable.begin(), unreadable.end(), sector,
                             [](uint64_t s, const std::pair<uint64_t, uint64_t>& r) { return s < r.first; });
  return it != unreadable.begin() && sector < std::prev(it)->second;
}

std::span<const GroupCount> counts_of(const BlockScan& scan, uint32_t file_no, uint32_t magic) {
  auto less = [](const GroupCount& c, std::pair<uint32_t, uint32_t> k) {
    return std::make_pair(c.file_no, c.magic) < k;
  };
  const auto key = std::make_pair(file_no, magic);
  auto lo = std::lower_bound(scan.counts.begin(), scan.counts.end(), key, less);
  auto hi = lo;
  while (hi != scan.counts.end() && hi->file_no == file_no && hi->magic == magic) ++hi;
  return {scan.counts.data() + (lo - scan.counts.begin()), static_cast<size_t>(hi - lo)};
}

long find_block(const BlockScan& scan, uint64_t sector) {
  auto it = std::lower_bound(scan.blocks.begin(), scan.blocks.end(), sector,
                             [](const FoundBlock& b, uint64_t s) { return b.sector < s; });
  if (it == scan.blocks.end() || it->sector != sector) return -1;
  return static_cast<long>(it - scan.blocks.begin());
}

}  // namespace kov::recovery
