#include "tools/kovcard/recording.h"

#include <algorithm>
#include <unordered_set>

#include "logic/stream/block_cursor.h"
#include "logic/stream/link_guard.h"
#include "records/layout.h"

namespace kovcard {
namespace {
namespace L = kov::layout;

// A block image larger than this is not something the camera writes; the
// tool reads no further into such a block.
constexpr uint64_t kMaxBlockImageBytes = 64ull << 20;

// The tool loads a block's image whole, in requests growing to 2048
// sectors, and ends it where a later block's header stands inside it.
constexpr kov::SourceLoadRules kToolLoads{.request_sectors = 2048, .cut_at_later_header = true};

// The tool takes whole packets inside data_size (kToolTest) and inside the
// bytes it read.
constexpr kov::PacketRules kToolPackets{.test = kToolTest, .payload = true};

bool in_ring(uint32_t sector, kov::SectorRange ring) {
  return sector >= ring.start && sector <= ring.end;
}

}  // namespace

const char* walk_end_text(WalkEnd e) {
  switch (e) {
    case WalkEnd::kChainTail: return "chain tail";
    case WalkEnd::kOtherFile: return "next file";
    case WalkEnd::kOtherMagic: return "other recording tag";
    case WalkEnd::kNotABlock: return "no block header";
    case WalkEnd::kOutsideRing: return "link out of the ring";
    case WalkEnd::kSeenBefore: return "link back into the recording";
    case WalkEnd::kReadFailed: return "read failed";
    case WalkEnd::kCeiling: return "walk ceiling";
  }
  return "?";
}

RecordingExtent walk_recording(const kov::SectorSource& read, uint32_t start_sector,
                               kov::SectorRange ring,
                               const std::function<void(const BlockRef&)>& each) {
  RecordingExtent rec;
  if (!in_ring(start_sector, ring)) {
    rec.end = WalkEnd::kOutsideRing;
    return rec;
  }
  // The tool's loop check is exact, not the guard's: a recording ends at
  // the first link back to one of its blocks, and every block is listed
  // once.
  //
  // The ceiling: a recording's blocks never share a sector, so together they
  // take no more sectors than the ring holds. The guard's budget is the
  // ring's sectors, and the walk spends on each block the sectors the tool
  // reads of it (block_image_bytes: its header and data, at most 64 MiB and
  // never past the ring's end) before it takes the block. A chain that
  // claims more is not one the camera wrote; the walk stops there and says
  // so. This bounds the header reads and blocks of a row, the memory they
  // and `seen` take, and every later reading of the row's blocks (counting,
  // export, play) to one ring's worth of sectors.
  std::unordered_set<uint32_t> seen;
  rec.ceiling = uint64_t{ring.end} - ring.start + 1;
  kov::LinkGuard guard = kov::link_guard(rec.ceiling, /*check_loops=*/false);
  kov::BlockCursor cursor;
  cursor.header.own_sector = start_sector;
  for (;;) {
    const uint32_t at = cursor.header.own_sector;
    switch (kov::read_header_from(cursor, read)) {
      case kov::HeaderAt::kStands:
        break;
      case kov::HeaderAt::kUnreadable:
        rec.end = WalkEnd::kReadFailed;
        return rec;
      case kov::HeaderAt::kNoBlock:
        rec.end = WalkEnd::kNotABlock;
        return rec;
    }
    const kov::BlockHeader& h = cursor.header;
    if (!rec.blocks.empty()) {
      const kov::BlockHeader& first = rec.blocks.front().header;
      if (h.file_no != first.file_no) {
        rec.end = WalkEnd::kOtherFile;
        return rec;
      }
      if (h.magic != first.magic) {
        rec.end = WalkEnd::kOtherMagic;
        return rec;
      }
    }
    // The block's sectors against the ceiling: the first with the step, the
    // rest on top. Spent once the header has told how the walk would end
    // otherwise, so that a chain ending at another file is told as such.
    const BlockRef block{at, h};
    if (kov::guard_step(guard, at) != kov::LinkStep::kGo ||
        !kov::guard_spend(guard, block_image_bytes(block, ring) / L::kSectorBytes - 1)) {
      rec.end = WalkEnd::kCeiling;
      return rec;
    }
    rec.sectors = guard.steps;
    rec.blocks.push_back(block);
    seen.insert(at);
    if (each) each(rec.blocks.back());
    // On along the link; a block that names itself ends the chain.
    kov::finish_block(cursor);
    if (cursor.chain_ended) {
      rec.end = WalkEnd::kChainTail;
      return rec;
    }
    const uint32_t next = cursor.header.own_sector;
    if (!in_ring(next, ring)) {
      rec.end = WalkEnd::kOutsideRing;
      return rec;
    }
    if (seen.count(next)) {
      rec.end = WalkEnd::kSeenBefore;
      return rec;
    }
  }
}

uint64_t block_image_bytes(const BlockRef& block, kov::SectorRange ring) {
  uint64_t wanted =
      std::min<uint64_t>(uint64_t{L::kBlockHeaderBytes} + block.header.data_size, kMaxBlockImageBytes);
  uint64_t room = in_ring(block.sector, ring) ? uint64_t{ring.end} - block.sector + 1 : 1;
  return std::min(L::sectors_for_bytes(wanted), room) * L::kSectorBytes;
}

std::vector<kov::recovery::Extent> block_extents(const std::vector<BlockRef>& blocks,
                                                 kov::SectorRange ring) {
  // A block of the list that stands inside another one's data cuts that
  // data there (for_each_block_packet reads no further): no sector is
  // planned for two blocks.
  std::vector<uint32_t> starts;
  starts.reserve(blocks.size());
  for (const BlockRef& b : blocks) starts.push_back(b.sector);
  std::sort(starts.begin(), starts.end());
  std::vector<kov::recovery::Extent> out;
  out.reserve(blocks.size());
  for (const BlockRef& b : blocks) {
    uint64_t sectors = block_image_bytes(b, ring) / L::kSectorBytes;
    auto later = std::upper_bound(starts.begin(), starts.end(), b.sector);
    if (later != starts.end()) sectors = std::min<uint64_t>(sectors, *later - b.sector);
    out.push_back({b.sector, sectors});
  }
  return out;
}

bool for_each_block_packet(const kov::SectorSource& read, const BlockRef& block,
                           kov::SectorRange ring, std::vector<uint8_t>& image,
                           const std::function<void(const Packet&)>& fn, PacketsEnd* end_out) {
  const kov::BlockHeader& h = block.header;
  const uint32_t sectors = static_cast<uint32_t>(block_image_bytes(block, ring) / L::kSectorBytes);
  kov::BlockCursor cursor;
  const kov::SourceLoad load =
      kov::load_block_from(cursor, read, block.sector, h, sectors, image, kToolLoads);
  if (!load.loaded) return false;
  PacketsEnd ended;
  ended.short_read = load.short_read;
  ended.cut = load.cut;
  // From offset 0 while the packet there is one the tool takes; the step
  // past the last one finishes the block.
  while (cursor.loaded && cursor.offset < h.data_size) {
    kov::PacketHeader p;
    if (kov::packet_in_image(cursor, kToolPackets, &p) != kov::PacketVerdict::kTaken) break;
    Packet out;
    out.channel = p.channel;
    out.kind = p.kind;
    out.sub_kind = p.sub_kind;
    out.size = p.size;
    out.stamp = p.stamp;
    out.block_sector = block.sector;
    out.offset = cursor.offset;
    out.payload = image.data() + kov::payload_at(cursor);
    fn(out);
    kov::step_past(cursor, p);
  }
  ended.offset = cursor.loaded ? std::min(cursor.offset, h.data_size) : h.data_size;
  if (end_out) *end_out = ended;
  return true;
}

}  // namespace kovcard
