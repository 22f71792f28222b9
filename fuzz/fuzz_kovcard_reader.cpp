// kovcard's exact reader on a fuzzed card: the complete listing of one type
// (ring `choice` & 3 as the card's partition table gives it), every
// recording's blocks walked along their links, each block's packets read
// in full and counted from their headers alone. Whatever the card holds:
// a walk only lists blocks standing at their own sector in the ring, each
// once, each the link of the one before, all of the first one's file and
// tag; no packet lies outside its block's data or the bytes read; the two
// readers of a block agree where nothing cut it; and no recording yields
// more payload than the sectors its blocks occupy, nor costs more than
// about twice those sectors to read.
#include <cstddef>
#include <cstdint>
#include <unordered_set>
#include <vector>

#include "api/kov_lib.h"
#include "fuzz/card_input.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/kovcard_card.h"
#include "memcard/memory_card.h"
#include "memcard/read_plan.h"
#include "records/block_format.h"
#include "records/layout.h"
#include "tools/kovcard/listing.h"
#include "tools/kovcard/recording.h"

namespace {

namespace L = kov::layout;
using namespace kovcard;

bool in_ring(uint32_t s, kov::SectorRange ring) { return s >= ring.start && s <= ring.end; }

void check_walk(const ListedRecording& r, kov::SectorRange ring, bool exact_reads) {
  std::unordered_set<uint32_t> seen;
  // The listing read the first header before the walk did: a card that
  // changes under the reads may show two different ones.
  if (exact_reads && !r.blocks.empty())
    KOVFUZZ_CHECK(r.blocks[0].header.file_no == r.file_no && r.blocks[0].header.magic == r.magic);
  for (size_t i = 0; i < r.blocks.size(); ++i) {
    const BlockRef& b = r.blocks[i];
    KOVFUZZ_CHECK(in_ring(b.sector, ring));
    KOVFUZZ_CHECK(kov::is_block_magic(b.header.magic) && b.header.own_sector == b.sector);
    KOVFUZZ_CHECK(b.header.file_no == r.blocks[0].header.file_no &&
                  b.header.magic == r.blocks[0].header.magic);
    KOVFUZZ_CHECK(seen.insert(b.sector).second);
    if (i == 0) KOVFUZZ_CHECK(b.sector == r.start_sector);
    else KOVFUZZ_CHECK(r.blocks[i - 1].header.next == b.sector);
  }
}

// Reads every packet of the recording as play and export do and checks it
// against its block and against the header-only count of the listing.
void read_packets(const kov::SectorSource& read, const ListedRecording& r, kov::SectorRange ring,
                  bool exact_reads) {
  std::vector<uint8_t> image;
  uint64_t payload = 0, packets = 0;
  bool any_cut_by_other = false, any_short = false;
  uint64_t bytes_read = 0;
  const std::vector<kov::recovery::Extent> extents = block_extents(r.blocks, ring);
  for (size_t i = 0; i < r.blocks.size(); ++i) {
    const BlockRef& b = r.blocks[i];
    const uint64_t image_bytes = block_image_bytes(b, ring);
    KOVFUZZ_CHECK(image_bytes % L::kSectorBytes == 0);
    KOVFUZZ_CHECK(image_bytes <= L::kSectorBytes + uint64_t{L::kBlockHeaderBytes} + b.header.data_size);
    uint64_t block_packets = 0;
    uint32_t last_offset = 0;
    PacketsEnd end;
    const uint64_t read_before = kovmem::counters().bytes_read;
    const bool got = for_each_block_packet(
        read, b, ring, image,
        [&](const Packet& p) {
          KOVFUZZ_CHECK(p.block_sector == b.sector);
          KOVFUZZ_CHECK(block_packets == 0 || p.offset > last_offset);
          KOVFUZZ_CHECK(p.size > 0);
          const uint64_t ends = uint64_t{L::kBlockHeaderBytes} + p.offset + L::kPacketHeaderBytes + p.size;
          KOVFUZZ_CHECK(ends <= uint64_t{L::kBlockHeaderBytes} + b.header.data_size);
          KOVFUZZ_CHECK(ends <= image.size());
          KOVFUZZ_CHECK(p.payload == image.data() + (ends - p.size));
          last_offset = p.offset;
          ++block_packets;
          payload += p.size;
        },
        &end);
    bytes_read += kovmem::counters().bytes_read - read_before;
    if (!got) {
      any_short = true;
      continue;
    }
    KOVFUZZ_CHECK(end.offset <= b.header.data_size);
    any_short = any_short || end.short_read;
    packets += block_packets;
    PacketsEnd counted_end;
    const PacketTotals counted = count_packet_headers(read, b, extents[i], ring, &counted_end);
    // Both readers end a block's data where a later block of the recording
    // stands inside it. Only header sectors are read for the count: a
    // header of another recording standing inside a payload is not seen, so
    // where that cut the full read the count stops no earlier.
    const bool cut_by_other = end.cut && image.size() / L::kSectorBytes < extents[i].sectors;
    any_cut_by_other = any_cut_by_other || cut_by_other;
    if (exact_reads && !end.short_read && !counted_end.short_read) {
      if (cut_by_other) KOVFUZZ_CHECK(counted.packets >= block_packets);
      else KOVFUZZ_CHECK(counted.packets == block_packets && counted_end.offset == end.offset &&
                         counted_end.cut == end.cut);
    }
  }
  KOVFUZZ_CHECK(payload <= kovfuzz::occupied_sectors(r.blocks, ring) * L::kSectorBytes);
  if (exact_reads) KOVFUZZ_CHECK(bytes_read <= kovfuzz::read_allowance_bytes(r.blocks, ring));
  if (exact_reads && r.counted && !any_cut_by_other && !any_short)
    KOVFUZZ_CHECK(r.totals.packets == packets);
}

void read_card(const uint8_t* data, size_t size, KOV_HANDLE h) {
  kovfuzz::run_kovcard(data, size, h, [](kovfuzz::KovcardRun& run) {
    ListingInput in = run.listing;
    in.count_all = true;
    // As kovcard asks: the library's newest block of the type.
    if (run.table.enabled[in.type]) {
      uint32_t first = 0, last = 0, newest = 0;
      KOV_Find_Start_Stop(run.h, run.dev, in.type, &first, &last, &newest);
      in.newest_sector = newest;
    }
    const TypeListing listing = list_type(in);
    for (const ListedRecording& r : listing.rows) {
      KOVFUZZ_CHECK(r.type == in.type);
      check_walk(r, in.ring, !run.faulty);
      read_packets(run.read, r, in.ring, !run.faulty);
    }
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return kovfuzz::run_target(data, size, read_card);
}
