// The steps of the block cursor that read no drive: placing the cursor,
// finishing a block, stepping past a packet, and the loads of the readers on
// top of the library through a SectorSource. The library links them with
// the rest of the cursor; the tool links them on their own.
#include <algorithm>
#include <cstring>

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

namespace {

// The cursor stands before the first packet of the block `h` whose header
// stands at `at`, its image in `image`.
void stand_before_first_packet(BlockCursor& c, const BlockHeader& h, uint32_t at,
                               std::vector<uint8_t>& image) {
  c.header = h;
  c.offset = 0;
  c.loaded = 1;
  c.chain_ended = 0;
  c.block = BlockImage{};
  c.block.bytes = image.data();
  c.block.own_sector = at;
}

}  // namespace

SourceLoad load_block_from(BlockCursor& c, const SectorSource& source, uint32_t at,
                           const BlockHeader& h, uint32_t sectors, std::vector<uint8_t>& image,
                           const SourceLoadRules& rules) {
  SourceLoad out;
  // The image is addressed in 32 bits, as the cursor's own are.
  sectors = std::min(sectors, kMaxSourceImageSectors);
  if (rules.read_on) {
    // The header's sector alone; the image grows as it is read on.
    image.clear();
    if (sectors == 0) return out;
    image.resize(kSectorBytes);
    if (whole_sectors(read_sectors(source, at, image.data(), 1)) == 0) return out;
    stand_before_first_packet(c, h, at, image);
    c.block.extent = sectors * kSectorBytes;
    c.block.hi = kSectorBytes;
    c.block.read_on_sectors = rules.read_on_sectors;
    out.loaded = true;
    return out;
  }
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
  stand_before_first_packet(c, h, at, image);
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
  return judge_packet_here(c, rules, p, [&](uint64_t lo, uint64_t hi) -> const uint8_t* {
    return lo >= bi.lo && hi <= bi.hi ? bi.bytes + lo : nullptr;
  });
}

PacketVerdict packet_reading_on(BlockCursor& c, const SectorSource& source,
                                std::vector<uint8_t>& image, const PacketRules& rules,
                                PacketHeader* p) {
  BlockImage& bi = c.block;
  const uint64_t most = sectors_for_bytes(bi.extent);
  return judge_packet_here(c, rules, p, [&](uint64_t lo, uint64_t hi) -> const uint8_t* {
    if (hi > most * kSectorBytes) return nullptr;
    // Whole sectors only; a short answer is read on from its end, a request
    // that delivers nothing ends the reading for this packet.
    uint64_t got = bi.hi / kSectorBytes;
    while (got * kSectorBytes < hi && got < most) {
      const uint64_t ask = std::min<uint64_t>(most - got, std::max<uint64_t>(got, bi.read_on_sectors));
      image.resize((got + ask) * kSectorBytes);
      const uint32_t n = whole_sectors(read_sectors(source, uint64_t{bi.own_sector} + got,
                                                    image.data() + got * kSectorBytes,
                                                    static_cast<uint32_t>(ask)));
      image.resize((got + n) * kSectorBytes);
      bi.bytes = image.data();
      if (n == 0) break;
      got += n;
    }
    bi.hi = static_cast<uint32_t>(got * kSectorBytes);
    return got * kSectorBytes >= hi ? image.data() + lo : nullptr;
  });
}

PacketVerdict packet_header_from(BlockCursor& c, const SectorSource& source,
                                 HeaderSectors& in_hand, const PacketRules& rules,
                                 PacketHeader* p) {
  const BlockImage& bi = c.block;
  return judge_packet_here(c, rules, p, [&](uint64_t lo, uint64_t hi) -> const uint8_t* {
    // Header bytes only, and never past the bytes the reader bounds.
    if (hi > bi.extent || hi - lo > kPacketHeaderBytes) return nullptr;
    const uint64_t first = lo / kSectorBytes;
    const uint64_t needed = sectors_for_bytes(hi) - first;
    if (in_hand.first != first || in_hand.sectors < needed) {
      const uint32_t got =
          read_sectors(source, uint64_t{bi.own_sector} + first, in_hand.bytes,
                       static_cast<uint32_t>(needed));
      if (got < hi - first * kSectorBytes) {
        in_hand.short_read = true;
        return nullptr;
      }
      if (got < sizeof in_hand.bytes) std::memset(in_hand.bytes + got, 0, sizeof in_hand.bytes - got);
      in_hand.first = first;
      in_hand.sectors = got / kSectorBytes;
    }
    return in_hand.bytes + (lo - first * kSectorBytes);
  });
}

PacketVerdict packet_in_span(BlockCursor& c, SpanFeed& feed, const PacketRules& rules,
                             PacketHeader* p) {
  return judge_packet_here(c, rules, p, [&](uint64_t lo, uint64_t hi) -> const uint8_t* {
    if (hi - lo > sizeof feed.pending) return nullptr;  // a payload is never in hand
    const uint64_t at = feed.image_at + lo;
    const uint64_t span_end = feed.span_start + feed.span_len;
    const uint64_t want = at + feed.pending_len;  // the next byte still missing
    if (want >= span_end) return nullptr;         // in a later span
    if (want < feed.span_start) {                 // in a span never handed over
      feed.missed = true;
      return nullptr;
    }
    if (feed.pending_len == 0 && at + (hi - lo) <= span_end)
      return feed.span + (at - feed.span_start);
    const uint64_t n = std::min<uint64_t>(hi - lo - feed.pending_len, span_end - want);
    std::memcpy(feed.pending + feed.pending_len, feed.span + (want - feed.span_start), n);
    feed.pending_len += static_cast<uint32_t>(n);
    if (feed.pending_len < hi - lo) return nullptr;
    feed.pending_len = 0;
    return feed.pending;
  });
}

}  // namespace kov
