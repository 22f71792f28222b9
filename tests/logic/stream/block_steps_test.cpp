// The block cursor's loads through a SectorSource (the tool's reading of a
// block): how much of an image it keeps when the source ends, fails or holds
// a later block's header inside it, and which packets it then takes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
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

}  // namespace
