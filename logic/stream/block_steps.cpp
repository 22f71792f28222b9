// The steps of the block cursor that read no drive: placing the cursor,
// finishing a block, stepping past a packet, and the loads of the readers on
// top of the library through a SectorSource. The library links them with
// the rest of the cursor; the tool links them on their own.
#include <algorithm>

#include "logic/stream/block_cursor.h"
#include "records/layout.h"

namespace kov {
using namespace layout;

void finish_block(BlockCursor& c) {
  if (c.header.next == c.header.own_sector) c.chain_ended = 1;
  c.header.own_sector = c.header.next;
  c.loaded = 0;
  c.offset = 0;
}

void place_before(BlockCursor& c, const uint8_t* sector) {
  c.header = parse_block_header(sector);
  c.loaded = 0;
  c.chain_ended = 0;
}

void step_past(BlockCursor& c, const PacketHeader& p) {
  const uint64_t after = uint64_t{c.offset} + p.size + kPacketHeaderBytes;
  if (after >= c.header.data_size)
    finish_block(c);
  else
    c.offset = static_cast<uint32_t>(after);
}

HeaderAt read_header_from(BlockCursor& c, const SectorSource& source) {
  const uint32_t position = c.header.own_sector;
  uint8_t sector[kSectorBytes];
  if (read_sectors(source, position, sector, 1) != kSectorBytes) return HeaderAt::kUnreadable;
  if (!header_stands_at(sector, position)) return HeaderAt::kNoBlock;
  place_before(c, sector);
  return HeaderAt::kStands;
}

SourceLoad load_block_from(BlockCursor& c, const SectorSource& source, uint32_t at,
                           const BlockHeader& h, uint32_t sectors, std::vector<uint8_t>& image,
                           const SourceLoadRules& rules) {
  SourceLoad out;
  // The image is addressed in 32 bits, as the cursor's own are.
  sectors = std::min(sectors, kMaxSourceImageSectors);
  const uint32_t request = std::max<uint32_t>(rules.request_sectors, 1);
  uint32_t ask = rules.cut_at_later_header
                     ? std::clamp<uint32_t>(rules.first_request_sectors, 1, request)
                     : request;
  // Whole sectors of the image searched for a later header so far; the
  // first one is the block's own.
  uint64_t searched = 1;
  auto cut_at_header = [&]() {
    if (!rules.cut_at_later_header) return false;
    for (; (searched + 1) * kSectorBytes <= image.size(); ++searched) {
      if (header_stands_at(image.data() + searched * kSectorBytes, uint64_t{at} + searched)) {
        image.resize(searched * kSectorBytes);
        out.cut = true;
        return true;
      }
    }
    return false;
  };
  image.clear();
  uint32_t done = 0;
  while (done < sectors) {
    const uint32_t n = std::min(ask, sectors - done);
    image.resize(uint64_t{done + n} * kSectorBytes);
    const uint32_t got =
        read_sectors(source, uint64_t{at} + done, image.data() + uint64_t{done} * kSectorBytes, n);
    if (got != n * kSectorBytes) {
      if (done == 0 && got < kBlockHeaderBytes) return out;
      image.resize(uint64_t{done} * kSectorBytes + got);
      out.short_read = true;
      cut_at_header();
      break;
    }
    done += n;
    if (cut_at_header()) break;
    ask = static_cast<uint32_t>(std::min<uint64_t>(request, uint64_t{ask} * 2));
  }
  c.header = h;
  c.offset = 0;
  c.loaded = 1;
  c.chain_ended = 0;
  c.block = BlockImage{};
  c.block.bytes = image.data();
  c.block.own_sector = at;
  // Everything read is in hand and nothing past it exists: the cursor never
  // reads on into this image.
  c.block.extent = static_cast<uint32_t>(image.size());
  c.block.hi = c.block.extent;
  c.block.complete = 1;
  out.loaded = true;
  return out;
}

PacketVerdict packet_in_image(BlockCursor& c, const PacketRules& rules, PacketHeader* p) {
  const BlockImage& bi = c.block;
  return judge_packet_here(c, bi.bytes, rules, p,
                           [&](uint64_t lo, uint64_t hi) { return lo >= bi.lo && hi <= bi.hi; });
}

}  // namespace kov
