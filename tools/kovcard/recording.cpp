#include "tools/kovcard/recording.h"

#include <algorithm>
#include <unordered_set>

#include "logic/stream/link_guard.h"
#include "records/layout.h"

namespace kovcard {
namespace {
namespace L = kov::layout;

// A block image larger than this is not something the camera writes; the
// tool reads no further into such a block.
constexpr uint64_t kMaxBlockImageBytes = 64ull << 20;
// Sectors per read request when loading a block image.
constexpr uint32_t kReadSectors = 2048;

bool in_ring(uint32_t sector, kov::SectorRange ring) {
  return sector >= ring.start && sector <= ring.end;
}

bool read_header(const kov::SectorSource& read, uint32_t sector, kov::BlockHeader* out) {
  uint8_t buf[L::kSectorBytes];
  if (kov::read_sectors(read, sector, buf, 1) != L::kSectorBytes) return false;
  *out = kov::parse_block_header(buf);
  return true;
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
  }
  return "?";
}

Recording walk_recording(const kov::SectorSource& read, uint32_t start_sector, kov::SectorRange ring,
                         const std::function<void(const BlockRef&)>& each) {
  Recording rec;
  if (!in_ring(start_sector, ring)) {
    rec.end = WalkEnd::kOutsideRing;
    return rec;
  }
  // The tool's loop check is exact, not the guard's: a recording ends at
  // the first link back to one of its blocks, and every block is listed
  // once. Every block takes a sector of the ring of its own, so the guard's
  // budget of one step per ring sector is never spent before `seen` ends
  // the walk.
  std::unordered_set<uint32_t> seen;
  kov::LinkGuard guard = kov::link_guard(uint64_t{ring.end} - ring.start + 1, /*check_loops=*/false);
  uint32_t cur = start_sector;
  for (;;) {
    if (kov::guard_step(guard, cur) != kov::LinkStep::kGo) {
      rec.end = WalkEnd::kSeenBefore;
      return rec;
    }
    kov::BlockHeader h;
    if (!read_header(read, cur, &h)) {
      rec.end = WalkEnd::kReadFailed;
      return rec;
    }
    if (!kov::is_block_magic(h.magic) || h.own_sector != cur) {
      rec.end = WalkEnd::kNotABlock;
      return rec;
    }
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
    rec.blocks.push_back({cur, h});
    seen.insert(cur);
    if (each) each(rec.blocks.back());
    if (h.next == h.own_sector) {
      rec.end = WalkEnd::kChainTail;
      return rec;
    }
    if (!in_ring(h.next, ring)) {
      rec.end = WalkEnd::kOutsideRing;
      return rec;
    }
    if (seen.count(h.next)) {
      rec.end = WalkEnd::kSeenBefore;
      return rec;
    }
    cur = h.next;
  }
}

bool packet_fits(const kov::PacketHeader& p, bool present, uint32_t offset, uint32_t data_size,
                 uint64_t image_bytes) {
  // The tool takes any kind, channel and size, but only whole packets
  // inside data_size and inside the bytes it read.
  constexpr kov::PacketTest kToolTest{.check_ranges = false, .within_data = true};
  if (!present || kov::judge_packet(p, offset, data_size, kToolTest) != kov::PacketJudgement::kTaken)
    return false;
  return L::kBlockHeaderBytes + uint64_t{offset} + L::kPacketHeaderBytes + p.size <= image_bytes;
}

uint64_t block_image_bytes(const BlockRef& block, kov::SectorRange ring) {
  uint64_t wanted =
      std::min<uint64_t>(uint64_t{L::kBlockHeaderBytes} + block.header.data_size, kMaxBlockImageBytes);
  uint64_t room = in_ring(block.sector, ring) ? uint64_t{ring.end} - block.sector + 1 : 1;
  return std::min(L::sectors_for_bytes(wanted), room) * L::kSectorBytes;
}

std::vector<kov::recovery::Extent> block_extents(const std::vector<BlockRef>& blocks,
                                                 kov::SectorRange ring) {
  std::vector<kov::recovery::Extent> out;
  out.reserve(blocks.size());
  for (const BlockRef& b : blocks)
    out.push_back({b.sector, block_image_bytes(b, ring) / L::kSectorBytes});
  return out;
}

bool for_each_packet(const kov::SectorSource& read, const BlockRef& block, kov::SectorRange ring,
                     std::vector<uint8_t>& image, const std::function<void(const Packet&)>& fn,
                     PacketsEnd* end_out) {
  const kov::BlockHeader& h = block.header;
  uint32_t sectors = static_cast<uint32_t>(block_image_bytes(block, ring) / L::kSectorBytes);
  PacketsEnd ended;
  image.assign(uint64_t{sectors} * L::kSectorBytes, 0);
  uint32_t done = 0;
  while (done < sectors) {
    uint32_t n = std::min(kReadSectors, sectors - done);
    uint32_t got =
        kov::read_sectors(read, block.sector + done, image.data() + uint64_t{done} * L::kSectorBytes, n);
    if (got != n * L::kSectorBytes) {
      if (done == 0 && got < L::kBlockHeaderBytes) return false;
      image.resize(uint64_t{done} * L::kSectorBytes + got);
      ended.short_read = true;
      break;
    }
    done += n;
  }
  // A sector of the data that holds a block header standing there was
  // overwritten by that block: this block's data ends before it.
  for (uint64_t at = L::kSectorBytes; at + L::kSectorBytes <= image.size(); at += L::kSectorBytes) {
    if (kov::header_stands_at(image.data() + at, block.sector + at / L::kSectorBytes)) {
      image.resize(at);
      ended.cut = true;
      break;
    }
  }
  const uint32_t image_bytes = static_cast<uint32_t>(image.size());
  uint32_t offset = 0;
  while (offset < h.data_size) {
    kov::PacketHeader p;
    bool present = false;
    if (!kov::packet_at(image.data(), image_bytes, offset, &p, &present)) break;
    if (!packet_fits(p, present, offset, h.data_size, image_bytes)) break;
    Packet out;
    out.channel = p.channel;
    out.kind = p.kind;
    out.sub_kind = p.sub_kind;
    out.size = p.size;
    out.stamp = p.stamp;
    out.block_sector = block.sector;
    out.offset = offset;
    out.payload = image.data() + L::kBlockHeaderBytes + L::kPacketHeaderBytes + offset;
    fn(out);
    kov::Advance a = kov::advance(offset, p.size, h.data_size);
    offset = a.offset;
    if (a.finished) break;
  }
  ended.offset = std::min(offset, h.data_size);
  if (end_out) *end_out = ended;
  return true;
}

}  // namespace kovcard
