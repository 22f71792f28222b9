// The block cursor's loads through a SectorSource (the tool's reading of a
// block): how much of an image it keeps when the source ends, fails or holds
// a later block's header inside it, and which packets it then takes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "io/sector_source.h"
#include "logic/stream/block_cursor.h"
#include "records/block_format.h"
#include "records/layout.h"

namespace {
namespace L = kov::layout;

constexpr uint32_t kBlockSector = 40;   // where the block's header stands
constexpr uint32_t kImageSectors = 5;   // the sectors its image takes
constexpr uint32_t kPayload = 200;      // each packet's payload
constexpr uint32_t kPackets = 10;       // 10 x 220 bytes behind the header

// Sectors of a card in memory: everything below `end_byte` exists, a request
// that touches `bad_sector` delivers nothing, and each request is counted.
struct Card {
  std::vector<uint8_t> bytes;
  uint64_t end_byte = 0;
  uint64_t bad_sector = UINT64_MAX;
  uint32_t requests = 0;
};

uint32_t read_card(void* context, uint64_t first, void* out, uint32_t count) {
  Card& c = *static_cast<Card*>(context);
  ++c.requests;
  if (c.bad_sector >= first && c.bad_sector < first + count) return 0;
  const uint64_t from = first * L::kSectorBytes;
  if (from >= c.end_byte) return 0;
  const uint64_t n = std::min<uint64_t>(uint64_t{count} * L::kSectorBytes, c.end_byte - from);
  std::memcpy(out, c.bytes.data() + from, n);
  return static_cast<uint32_t>(n);
}

kov::BlockHeader block_header() {
  kov::BlockHeader h;
  h.magic = 0xA5A5A507u;
  h.own_sector = kBlockSector;
  h.next = kBlockSector + kImageSectors;
  h.file_no = 7;
  h.data_size = kPackets * (L::kPacketHeaderBytes + kPayload);
  return h;
}

// The block at kBlockSector, its packets one behind the other, on a card of
// 64 sectors.
Card card_with_block() {
  Card c;
  c.bytes.assign(64 * L::kSectorBytes, 0);
  c.end_byte = c.bytes.size();
  uint8_t* image = c.bytes.data() + uint64_t{kBlockSector} * L::kSectorBytes;
  kov::encode_block_header(block_header(), image);
  for (uint32_t k = 0; k < kPackets; ++k) {
    kov::PacketHeader p;
    p.code = L::kPacketCode;
    p.kind = 1;
    p.size = kPayload;
    p.stamp = k;
    const uint32_t at = L::kBlockHeaderBytes + k * (L::kPacketHeaderBytes + kPayload);
    kov::encode_packet_header(p, image + at);
    std::memset(image + at + L::kPacketHeaderBytes, 0x30 + k, kPayload);
  }
  return c;
}

// Packets whose header and payload lie wholly in the first `bytes` bytes of
// the image.
uint32_t whole_packets_in(uint64_t bytes) {
  uint32_t n = 0;
  while (n < kPackets &&
         L::kBlockHeaderBytes + uint64_t{n + 1} * (L::kPacketHeaderBytes + kPayload) <= bytes)
    ++n;
  return n;
}

TEST(BlockSteps, LoadThroughASourceKeepsWhatWasReadAndTakesOnlyWholePackets) {
  struct Case {
    const char* what;
    uint64_t end_byte;     // of the image: the source ends there
    uint64_t bad_sector;   // of the image (UINT64_MAX: none)
    bool later_header;     // a block header naming its own sector stands at image sector 3
    bool cut_rule;
    bool loaded;
    bool short_read;
    bool cut;
    uint64_t kept;         // image bytes kept
  };
  const uint64_t whole = uint64_t{kImageSectors} * L::kSectorBytes;
  const Case cases[] = {
      {"all of it", whole, UINT64_MAX, false, true, true, false, false, whole},
      {"the source ends inside a sector", 3 * 512 + 200, UINT64_MAX, false, true, true, true, false,
       3 * 512 + 200},
      {"the source ends before the header's 48 bytes", 40, UINT64_MAX, false, true, false, true,
       false, 0},
      {"the source ends just past the header", 100, UINT64_MAX, false, true, true, true, false, 100},
      {"a request fails: the requests before it are kept", whole, 3, false, true, true, true, false,
       2 * 512},
      {"the first request fails", whole, 1, false, true, false, true, false, 0},
      {"a later header cuts the image", whole, UINT64_MAX, true, true, true, false, true, 3 * 512},
      {"without the cut rule it does not", whole, UINT64_MAX, true, false, true, false, false, whole},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Card card = card_with_block();
    card.end_byte = uint64_t{kBlockSector} * L::kSectorBytes + c.end_byte;
    if (c.bad_sector != UINT64_MAX) card.bad_sector = kBlockSector + c.bad_sector;
    if (c.later_header) {
      kov::BlockHeader other = block_header();
      other.own_sector = kBlockSector + 3;
      kov::encode_block_header(other, card.bytes.data() + uint64_t{other.own_sector} * L::kSectorBytes);
    }
    const kov::SectorSource source{&card, read_card, nullptr};
    kov::BlockCursor cursor;
    std::vector<uint8_t> image;
    // Two sectors a request: the image takes three.
    const kov::SourceLoadRules rules{.request_sectors = 2, .cut_at_later_header = c.cut_rule};
    const kov::SourceLoad load =
        kov::load_block_from(cursor, source, kBlockSector, block_header(), kImageSectors, image, rules);
    ASSERT_EQ(load.loaded, c.loaded);
    if (!c.loaded) continue;
    EXPECT_EQ(load.short_read, c.short_read);
    EXPECT_EQ(load.cut, c.cut);
    EXPECT_EQ(image.size(), c.kept);

    // The tool's packet rules: any kind, the whole packet inside data_size
    // and inside the bytes read.
    const kov::PacketRules tool{.test = {.check_ranges = false, .within_data = true}, .payload = true};
    uint32_t taken = 0;
    while (cursor.loaded) {
      kov::PacketHeader p;
      if (kov::packet_in_image(cursor, tool, &p) != kov::PacketVerdict::kTaken) break;
      EXPECT_EQ(p.stamp, taken);
      EXPECT_EQ(image[kov::payload_at(cursor)], 0x30 + taken);
      ++taken;
      kov::step_past(cursor, p);
    }
    const uint32_t want = whole_packets_in(c.kept);
    EXPECT_EQ(taken, want);
    // Taking every packet finishes the block: the cursor stands at its next.
    EXPECT_EQ(cursor.loaded == 0, want == kPackets);
    if (want == kPackets) {
      EXPECT_EQ(cursor.header.own_sector, block_header().next);
    }
  }
}

TEST(BlockSteps, HeaderFromASourceOnlyWhereABlockNamesItsOwnSector) {
  struct Case {
    const char* what;
    uint32_t own_sector;  // written into the header at kBlockSector
    uint64_t end_byte;    // of the card
    kov::HeaderAt want;
  };
  const Case cases[] = {
      {"a header standing at its sector", kBlockSector, 64 * 512, kov::HeaderAt::kStands},
      {"a header naming another sector", kBlockSector + 1, 64 * 512, kov::HeaderAt::kNoBlock},
      {"the sector cut short", kBlockSector, uint64_t{kBlockSector} * 512 + 100,
       kov::HeaderAt::kUnreadable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Card card = card_with_block();
    kov::BlockHeader h = block_header();
    h.own_sector = c.own_sector;
    kov::encode_block_header(h, card.bytes.data() + uint64_t{kBlockSector} * L::kSectorBytes);
    card.end_byte = c.end_byte;
    const kov::SectorSource source{&card, read_card, nullptr};
    kov::BlockCursor cursor;
    cursor.header.own_sector = kBlockSector;
    cursor.chain_ended = 1;
    EXPECT_EQ(kov::read_header_from(cursor, source), c.want);
    if (c.want == kov::HeaderAt::kStands) {
      // Placed before the block: its header taken, the chain open again.
      EXPECT_EQ(cursor.header.file_no, h.file_no);
      EXPECT_EQ(cursor.header.next, h.next);
      EXPECT_EQ(cursor.chain_ended, 0);
    } else {
      EXPECT_EQ(cursor.header.own_sector, kBlockSector);  // the position is kept
    }
  }
}

// A block at kBlockSector whose packets have the given payload sizes, one
// behind the other, on a card of `card_sectors` sectors that logs every
// request; a request touching a sector of `bad` delivers nothing.
struct LoggedCard {
  std::vector<uint8_t> bytes;
  std::set<uint64_t> bad;
  std::vector<std::pair<uint64_t, uint32_t>> requests;  // first sector, count
  kov::BlockHeader header;
  std::vector<uint32_t> offsets;  // of each packet header, from image byte 48
};

uint32_t read_logged(void* context, uint64_t first, void* out, uint32_t count) {
  LoggedCard& c = *static_cast<LoggedCard*>(context);
  c.requests.emplace_back(first, count);
  auto bad = c.bad.lower_bound(first);
  if (bad != c.bad.end() && *bad < first + count) return 0;
  const uint64_t from = first * L::kSectorBytes;
  if (from >= c.bytes.size()) return 0;
  const uint64_t n = std::min<uint64_t>(uint64_t{count} * L::kSectorBytes, c.bytes.size() - from);
  std::memcpy(out, c.bytes.data() + from, n);
  return static_cast<uint32_t>(n);
}

LoggedCard card_with_packets(const std::vector<uint32_t>& sizes, uint32_t card_sectors,
                             uint64_t bad_image_sector = UINT64_MAX) {
  LoggedCard c;
  if (bad_image_sector != UINT64_MAX) c.bad.insert(kBlockSector + bad_image_sector);
  c.bytes.assign(uint64_t{card_sectors} * L::kSectorBytes, 0);
  uint32_t offset = 0;
  uint8_t* image = c.bytes.data() + uint64_t{kBlockSector} * L::kSectorBytes;
  for (size_t k = 0; k < sizes.size(); ++k) {
    kov::PacketHeader p;
    p.code = L::kPacketCode;
    p.kind = 1;
    p.size = sizes[k];
    p.stamp = static_cast<uint32_t>(k);
    kov::encode_packet_header(p, image + L::kBlockHeaderBytes + offset);
    std::memset(image + L::kBlockHeaderBytes + offset + L::kPacketHeaderBytes, 0x40 + int(k), sizes[k]);
    c.offsets.push_back(offset);
    offset += L::kPacketHeaderBytes + sizes[k];
  }
  c.header = block_header();
  c.header.data_size = offset;
  c.header.next = kBlockSector + static_cast<uint32_t>(L::sectors_for_bytes(L::kBlockHeaderBytes + offset));
  kov::encode_block_header(c.header, image);
  return c;
}

// Image sectors [first, end) that hold the header of packet k.
std::pair<uint64_t, uint64_t> header_sectors(const LoggedCard& c, size_t k) {
  const uint64_t at = L::kBlockHeaderBytes + uint64_t{c.offsets[k]};
  return {at / L::kSectorBytes, L::sectors_for_bytes(at + L::kPacketHeaderBytes)};
}

// Payloads of 300, 9 and 700 bytes, again and again: headers share sectors,
// straddle sector boundaries and lie sectors apart.
std::vector<uint32_t> mixed_sizes() {
  std::vector<uint32_t> sizes;
  for (int k = 0; k < 12; ++k) sizes.push_back(k % 3 == 0 ? 300 : k % 3 == 1 ? 9 : 700);
  return sizes;
}

// Counting from packet headers alone reads exactly the sectors of each
// header (the next one's again only when it starts in another sector), and
// nothing else of the block: a sector that cannot be read costs the packets
// from the header in it on, a payload sector nothing.
TEST(BlockSteps, HeaderCountReadsExactlyTheSectorsOfEachPacketHeader) {
  const std::vector<uint32_t> sizes = mixed_sizes();
  const LoggedCard plain = card_with_packets(sizes, 64);
  const uint32_t image_sectors = static_cast<uint32_t>(plain.header.next - kBlockSector);
  // A straddling header, and an image sector holding payload only.
  size_t straddler = 0;
  while (header_sectors(plain, straddler).second - header_sectors(plain, straddler).first != 2)
    ++straddler;
  std::set<uint64_t> header_sector_set;
  for (size_t k = 0; k < sizes.size(); ++k)
    for (uint64_t s = header_sectors(plain, k).first; s < header_sectors(plain, k).second; ++s)
      header_sector_set.insert(s);
  uint64_t payload_only = 1;
  while (header_sector_set.count(payload_only)) ++payload_only;
  ASSERT_LT(payload_only, image_sectors);
  const uint64_t straddle_second = header_sectors(plain, straddler).second - 1;

  struct Case {
    const char* what;
    uint64_t bad;            // image sector (UINT64_MAX: none)
    uint32_t extent_bytes;   // the bytes the reader bounds
    size_t taken;
    bool short_read;
  };
  const uint32_t whole = image_sectors * L::kSectorBytes;
  // The packets lying wholly in the first `bytes` bytes.
  auto wholly_in = [&](uint64_t bytes) {
    size_t n = 0;
    while (n < sizes.size() &&
           L::kBlockHeaderBytes + uint64_t{plain.offsets[n]} + L::kPacketHeaderBytes + sizes[n] <= bytes)
      ++n;
    return n;
  };
  // The packet whose header sectors include image sector s.
  auto header_in = [&](uint64_t s) {
    size_t k = 0;
    while (k < sizes.size() && header_sectors(plain, k).second <= s) ++k;
    return k;
  };
  const uint32_t short_extent = (header_sectors(plain, 8).first + 1) * L::kSectorBytes;
  const uint32_t one_byte_short =
      L::kBlockHeaderBytes + plain.offsets[5] + L::kPacketHeaderBytes + sizes[5] - 1;
  const Case cases[] = {
      {"every packet", UINT64_MAX, whole, sizes.size(), false},
      {"a payload sector that cannot be read costs nothing", payload_only, whole, sizes.size(), false},
      {"the second sector of a straddling header cannot be read", straddle_second, whole,
       header_in(straddle_second), true},
      {"the extent ends: what lies past it is neither read nor taken", UINT64_MAX, short_extent,
       wholly_in(short_extent), false},
      {"the extent ends inside a straddling header: it is not read", UINT64_MAX,
       static_cast<uint32_t>(straddle_second * L::kSectorBytes), straddler, false},
      {"a packet reaching one byte past the extent is not taken", UINT64_MAX, one_byte_short, 5,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoggedCard card = card_with_packets(sizes, 64, c.bad);
    const kov::SectorSource source{&card, read_logged, nullptr};
    kov::BlockCursor cursor;
    cursor.header = card.header;
    cursor.loaded = 1;
    cursor.block.own_sector = kBlockSector;
    cursor.block.extent = c.extent_bytes;
    kov::HeaderSectors in_hand;
    const kov::PacketRules count{.test = {.check_ranges = false, .within_data = true},
                                 .payload = false, .within_extent = true};
    size_t taken = 0;
    while (cursor.loaded) {
      kov::PacketHeader p;
      if (kov::packet_header_from(cursor, source, in_hand, count, &p) != kov::PacketVerdict::kTaken)
        break;
      EXPECT_EQ(p.stamp, taken);
      ++taken;
      kov::step_past(cursor, p);
    }
    EXPECT_EQ(taken, c.taken);
    EXPECT_EQ(in_hand.short_read, c.short_read);
    // The requests: for each header reached, its sectors, unless the sector
    // it starts in is already in hand with all it needs.
    std::vector<std::pair<uint64_t, uint32_t>> want;
    uint64_t have_first = UINT64_MAX, have_end = 0;
    for (size_t k = 0; k < sizes.size() && k <= taken; ++k) {
      const auto [first, end] = header_sectors(plain, k);
      if (L::kBlockHeaderBytes + uint64_t{plain.offsets[k]} + L::kPacketHeaderBytes > c.extent_bytes) break;
      if (have_first == first && end <= have_end) continue;
      want.emplace_back(kBlockSector + first, static_cast<uint32_t>(end - first));
      have_first = first;
      have_end = end;
    }
    EXPECT_EQ(card.requests, want);
  }
}

// A block handed over span by span, in pieces of any size: the packets are
// those of the block handed over whole, a header straddling two spans among
// them; a span that skips the bytes a header needs ends the walk as missed.
TEST(BlockSteps, SpansOfAnySizeGiveThePacketsOfTheWholeBlock) {
  const LoggedCard card = card_with_packets(mixed_sizes(), 64);
  const uint8_t* image = card.bytes.data() + uint64_t{kBlockSector} * L::kSectorBytes;
  const uint64_t image_bytes = L::kBlockHeaderBytes + uint64_t{card.header.data_size};
  const kov::PacketRules pass{.test = {.check_ranges = true, .within_data = true},
                              .payload = false, .within_extent = true};
  struct Walk {
    std::vector<uint32_t> stamps;
    bool missed = false;
    bool finished = false;
  };
  // Spans of `span` bytes from image byte `from` on; a gap of `gap` bytes
  // left out after the first span.
  auto walk = [&](uint64_t span, uint64_t gap) {
    Walk w;
    kov::BlockCursor c;
    c.header = card.header;
    c.loaded = 1;
    c.block.extent = static_cast<uint32_t>(image_bytes);
    kov::SpanFeed feed;
    feed.image_at = 1000000;  // any card byte
    for (uint64_t at = 0, n = 0; at < image_bytes && c.loaded && !w.missed; at += span, ++n) {
      if (n == 1) at += gap;
      // Each span in memory of its own, as the pass's request buffer is.
      const std::vector<uint8_t> bytes(image + at, image + at + std::min(span, image_bytes - at));
      feed.span_start = feed.image_at + at;
      feed.span = bytes.data();
      feed.span_len = bytes.size();
      while (c.loaded) {
        kov::PacketHeader p;
        const kov::PacketVerdict v = kov::packet_in_span(c, feed, pass, &p);
        if (v == kov::PacketVerdict::kBeyondRead) {
          w.missed = feed.missed;
          break;
        }
        EXPECT_EQ(v, kov::PacketVerdict::kTaken);
        if (v != kov::PacketVerdict::kTaken) return w;
        w.stamps.push_back(p.stamp);
        kov::step_past(c, p);
      }
    }
    w.finished = c.loaded == 0;
    return w;
  };
  const Walk whole = walk(image_bytes, 0);
  ASSERT_TRUE(whole.finished);
  ASSERT_EQ(whole.stamps.size(), mixed_sizes().size());
  for (uint64_t span : {1u, 7u, 19u, 20u, 21u, 512u, 1000u}) {
    SCOPED_TRACE(span);
    const Walk w = walk(span, 0);
    EXPECT_EQ(w.stamps, whole.stamps);
    EXPECT_TRUE(w.finished);
    EXPECT_FALSE(w.missed);
  }
  // The first packet's header lies in the first span; a second span that
  // begins past the second header's first bytes has missed them.
  const uint64_t second = L::kBlockHeaderBytes + card.offsets[1];
  const Walk gapped = walk(second + 5, 10);
  EXPECT_TRUE(gapped.missed);
  EXPECT_EQ(gapped.stamps, std::vector<uint32_t>{0});
}

// Reading on: the header's sector first, then, as the packets need them,
// requests of at least 64 sectors and at least as many as are in hand,
// never past the block's extent. A request that delivers nothing costs the
// packets that needed it; those before it are kept.
TEST(BlockSteps, ReadingOnReadsInGrowingRequestsAsThePacketsNeed) {
  // Forty packets of 4000 bytes: the block takes 315 sectors.
  const std::vector<uint32_t> sizes(40, 4000);
  const LoggedCard plain = card_with_packets(sizes, 400);
  const uint32_t image_sectors = static_cast<uint32_t>(plain.header.next - kBlockSector);
  // The requests reading on makes, in image sectors [first, end).
  std::vector<std::pair<uint64_t, uint64_t>> steps;
  for (uint64_t got = 1; got < image_sectors;) {
    const uint64_t ask = std::min<uint64_t>(image_sectors - got, std::max<uint64_t>(got, 64));
    steps.emplace_back(got, got + ask);
    got += ask;
  }
  ASSERT_GE(steps.size(), 3u);
  auto wholly_in = [&](uint64_t sectors) {
    size_t n = 0;
    while (n < sizes.size() && L::kBlockHeaderBytes + uint64_t{plain.offsets[n]} +
                                       L::kPacketHeaderBytes + sizes[n] <=
                                   sectors * L::kSectorBytes)
      ++n;
    return n;
  };
  struct Case {
    const char* what;
    uint64_t bad;  // image sector (UINT64_MAX: none)
    bool loaded;
    size_t taken;
    size_t requests;
  };
  const Case cases[] = {
      {"every packet", UINT64_MAX, true, sizes.size(), 1 + steps.size()},
      {"the header's sector cannot be read", 0, false, 0, 1},
      {"the third request fails", steps[2].first + 3, true, wholly_in(steps[2].first), 4},
      {"the second request fails", steps[1].second - 1, true, wholly_in(steps[1].first), 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LoggedCard card = card_with_packets(sizes, 400, c.bad);
    const kov::SectorSource source{&card, read_logged, nullptr};
    kov::BlockCursor cursor;
    std::vector<uint8_t> image;
    const kov::SourceLoadRules rules{.cut_at_later_header = false, .read_on = true,
                                     .read_on_sectors = 64};
    const kov::SourceLoad load =
        kov::load_block_from(cursor, source, kBlockSector, card.header, image_sectors, image, rules);
    ASSERT_EQ(load.loaded, c.loaded);
    const kov::PacketRules take{.test = {.check_ranges = true, .within_data = true},
                                .payload = true, .within_extent = true};
    size_t taken = 0;
    while (c.loaded && cursor.loaded) {
      kov::PacketHeader p;
      if (kov::packet_reading_on(cursor, source, image, take, &p) != kov::PacketVerdict::kTaken)
        break;
      EXPECT_EQ(p.stamp, taken);
      EXPECT_EQ(image[kov::payload_at(cursor)], 0x40 + int(taken));
      ++taken;
      kov::step_past(cursor, p);
    }
    EXPECT_EQ(taken, c.taken);
    ASSERT_EQ(card.requests.size(), c.requests);
    EXPECT_EQ(card.requests[0], std::make_pair(uint64_t{kBlockSector}, 1u));
    for (size_t i = 1; i < card.requests.size(); ++i) {
      EXPECT_EQ(card.requests[i].first, kBlockSector + steps[i - 1].first);
      EXPECT_EQ(card.requests[i].second, steps[i - 1].second - steps[i - 1].first);
    }
  }
}

}  // namespace
