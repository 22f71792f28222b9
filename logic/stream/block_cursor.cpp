#include "logic/stream/block_cursor.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "io/sector_io.h"
#include "records/layout.h"

namespace kov {
using namespace layout;

namespace {

// Pauses after a header sector that cannot be read, and after one that holds
// no block header: they pace a caller that keeps calling at a dead position.
constexpr uint32_t kUnreadableHeaderPauseMs = 1000;
constexpr uint32_t kNoBlockPauseMs = 100;

// Reading on under the plan of runs. A reader of payloads reads on in steps
// of at least 64 KiB, so that a run of packets reaching past the packets
// area costs few requests. A reader of packet headers reads at least 64
// sectors at a header, and reads across a gap shorter than about one
// request's worth of transfer rather than skipping it.
constexpr uint32_t kPayloadReadOnSectors = 128;
constexpr uint32_t kHeaderReadOnSectors = 64;
constexpr uint32_t kSkipGapSectors = 96;

uint32_t sector_bytes_of(uint64_t bytes) {
  return static_cast<uint32_t>(sectors_for_bytes(bytes) * kSectorBytes);
}

bool fits_buffer(const BlockHeader& h) {
  return uint64_t{chunk_count(h.data_size)} * kChunkBytes <= kBlockImageBytes;
}

// Sectors from a block's header on that its load reads under the plan of
// runs: its packets area, and with two chunks the second chunk's first sector.
uint32_t payload_load_bytes(const BlockHeader& h, uint32_t extent) {
  uint64_t want = uint64_t{kBlockHeaderBytes} + h.data_size;
  // With two chunks, at least the second chunk's first sector, which the
  // whole-chunk reads read whatever the packets need.
  if (extent > kChunkBytes) want = std::max<uint64_t>(want, kChunkBytes + kSectorBytes);
  return std::min(sector_bytes_of(want), extent);
}

// Whole-chunk reads, as the block's format counts them: one request per
// chunk. Only the gap-free run of bytes from the header counts as read.
bool read_whole_chunks(platform::Device dev, uint8_t* image, BlockImage& bi) {
  const uint32_t chunks = bi.extent / kChunkBytes;
  uint32_t valid = 0;
  for (uint32_t i = 0; i < chunks; ++i) {
    const uint32_t got =
        read_sectors(dev, bi.own_sector + kChunkSectors * i, image + kChunkBytes * i, kChunkSectors);
    if (got == 0) return false;
    if (valid == kChunkBytes * i) valid += got;
  }
  bi.lo = 0;
  bi.hi = valid;
  bi.complete = 1;
  return true;
}

// Reads image bytes [bi.hi, upto) (sector aligned) in one request. False
// when the answer is short: what exists past that point is then not known
// as the whole-chunk reads would know it.
bool read_run(platform::Device dev, uint8_t* image, BlockImage& bi, uint32_t upto) {
  const uint32_t from = bi.hi;
  const uint32_t count = (upto - from) / kSectorBytes;
  if (read_sectors(dev, bi.own_sector + from / kSectorBytes, image + from, count) !=
      count * kSectorBytes)
    return false;
  bi.hi = upto;
  return true;
}

// The first read of a block's image, after its header sector has been read
// at `position` (`header_got` bytes in `header_sector`, or `prefetched`
// bytes already at the start of the image). False when a chunk cannot be
// read, as a whole-chunk read of it would fail.
bool read_image(BlockCursor& c, uint8_t* image, uint32_t position, const uint8_t* header_sector,
                uint32_t header_got, uint32_t prefetched, const LoadRules& rules) {
  BlockImage& bi = c.block;
  if (bi.plan == ReadPlan::kLiteral) return read_whole_chunks(c.device, image, bi);
  const bool at_position = c.header.own_sector == position;

  if (rules.payloads) {
    bi.read_on_sectors = kPayloadReadOnSectors;
    if (at_position && prefetched >= kSectorBytes) {
      // The header was read together with the sectors behind it.
      bi.hi = std::min(prefetched / kSectorBytes * kSectorBytes, bi.extent);
    } else if (at_position && header_got == kSectorBytes) {
      // The header sector is the block's first sector: it is not read again.
      std::memcpy(image, header_sector, kSectorBytes);
      bi.hi = kSectorBytes;
    }
    const uint32_t upto = payload_load_bytes(c.header, bi.extent);
    if (upto <= bi.hi || read_run(c.device, image, bi, upto)) return true;
    // Something in the block cannot be read: read it as whole chunks after
    // all, so that the outcome is the one those reads give.
    return read_whole_chunks(c.device, image, bi);
  }

  // Only the header sector now; the packet headers when they are reached.
  bi.read_on_sectors = kHeaderReadOnSectors;
  uint32_t got = header_got;
  if (at_position) {
    std::memcpy(image, header_sector, header_got);
  } else {
    // The header names another sector as its own: the block is read from
    // there, and a block whose first sector gives nothing cannot be read.
    got = read_sectors(c.device, c.header.own_sector, image, 1);
    if (got == 0) return false;
  }
  bi.hi = got;
  bi.complete = got < kSectorBytes;
  // A block of two chunks cannot be read when its second chunk's first
  // sector gives nothing, whatever its packets need.
  if (bi.extent > kChunkBytes) {
    uint8_t probe[kSectorBytes];
    if (read_sectors(c.device, c.header.own_sector + kChunkSectors, probe, 1) == 0) return false;
  }
  return true;
}

// Makes image bytes [lo, hi) of the loaded block present where the block has
// them. True when all of them have been read; bytes that were not read are
// never looked at.
bool bring_in(BlockCursor& c, uint8_t* image, uint64_t lo, uint64_t hi) {
  BlockImage& bi = c.block;
  if (lo >= bi.lo && hi <= bi.hi) return true;
  // Past a short read nothing exists, and nothing past the chunks is read.
  if (bi.complete || hi > bi.extent) return false;
  uint64_t first = lo / kSectorBytes;
  const uint64_t have = bi.hi / kSectorBytes;  // whole sectors: hi is aligned until a short read
  if ((lo >= bi.lo && lo <= bi.hi) || (first >= have && first - have < kSkipGapSectors)) first = have;
  const uint64_t last = std::min<uint64_t>(
      std::max<uint64_t>(sectors_for_bytes(hi), first + bi.read_on_sectors), bi.extent / kSectorBytes);
  const uint32_t count = static_cast<uint32_t>(last - first);
  const uint64_t at = uint64_t{bi.own_sector} + first;
  // Reading on into the window's memory: the window ends where the read
  // begins, whatever the read delivers.
  if (bi.in_window && window_holds(c.window, at, 1))
    c.window.sectors = static_cast<uint32_t>(at - c.window.first);
  const uint32_t got = read_sectors(c.device, at, image + first * kSectorBytes, count);
  const uint32_t from = static_cast<uint32_t>(first * kSectorBytes);
  if (from != bi.hi) bi.lo = from;  // a gap was skipped: a new window begins
  bi.hi = from + got;
  // A short answer ends the block where it ends.
  if (got != count * kSectorBytes) bi.complete = 1;
  return lo >= bi.lo && hi <= bi.hi;
}

// Sectors from a block's header through the last sector of its packets:
// where the camera puts the next block of the recording.
uint64_t packets_end_sector(const BlockHeader& h) {
  return uint64_t{h.own_sector} + sectors_for_bytes(uint64_t{kBlockHeaderBytes} + h.data_size);
}

// Serves the image of the block just found at `position` (its header is the
// window's sector there) from the window: what a load under the plan of
// runs reads must lie in it, the window reading on (or moving the block to
// its front) when it does not yet. False when the window cannot hold it
// (the region ends inside the block, or a read failed): the block is then
// loaded as without a window.
bool serve_from_window(BlockCursor& c, uint32_t position) {
  BlockImage& bi = c.block;
  StreamWindow& w = c.window;
  const uint32_t need = payload_load_bytes(c.header, bi.extent) / kSectorBytes;
  const bool fits = window_holds(w, position, need) &&
                    uint64_t{position - w.first} * kSectorBytes + bi.extent <= kWindowStorageBytes;
  if (!fits && !(refill_window(w, c.region, c.device, position, bi.extent / kSectorBytes) &&
                 window_holds(w, position, need) &&
                 uint64_t{position - w.first} * kSectorBytes + bi.extent <= kWindowStorageBytes))
    return false;
  bi.bytes = w.bytes + uint64_t{position - w.first} * kSectorBytes;
  bi.in_window = 1;
  bi.hi = std::min<uint32_t>((w.first + w.sectors - position) * kSectorBytes, bi.extent);
  bi.read_on_sectors = kPayloadReadOnSectors;
  return true;
}

void chunk_failed(BlockCursor& c) {
  finish_block(c);
  char line[32];
  std::snprintf(line, sizeof line, " data = %d\n", static_cast<int>(c.header.data_size));
  platform::console_line(line);
}

}  // namespace

bool read_landing_header(platform::Device dev, uint32_t position, uint8_t* sector) {
  return read_plan() != ReadPlan::kLiteral || read_sectors(dev, position, sector, 1) != 0;
}

BlockLoad load_block(BlockCursor& c, BlockBuffer& buffer, uint8_t& blocks_loaded,
                     const LoadRules& rules) {
  // The one place a block load looks at the read plan; the block keeps the
  // choice for every later read of it. (A walk along the links that lands on
  // a block asks it once more, in read_landing_header.)
  const ReadPlan plan = read_plan();
  uint8_t* image = buffer.bytes;
  uint8_t sector[kSectorBytes] = {};
  const uint32_t position = c.header.own_sector;

  // A reader of payloads with a read-ahead window takes the header from the
  // window when it holds the position, or opens one there when the previous
  // block named the sector right behind it as its next.
  bool windowed = false;
  if (rules.payloads && plan == ReadPlan::kRuns && c.window.bytes) {
    check_window(c.window, c.device);
    windowed = window_holds(c.window, position, 1) ||
               (c.next_behind != 0 && c.next_behind == position &&
                refill_window(c.window, c.region, c.device, position, 1));
  }
  c.next_behind = 0;

  // Under the plan of runs a reader of payloads reads the header together
  // with as many sectors as the previous block took: the blocks of a
  // recording are much alike, so most then cost one request. A read that
  // does not come back whole is not trusted, and the header is read alone.
  // So is the header where another recording begins: its first block is
  // no guide to the size of the previous recording's last one.
  uint32_t prefetched = 0;
  if (!windowed && rules.payloads && plan == ReadPlan::kRuns && c.read_ahead_sectors > 1 &&
      !is_stop(c.region, position)) {
    const uint32_t n = c.read_ahead_sectors;
    buffer.holder = &c;
    if (read_sectors(c.device, position, image, n) == n * kSectorBytes) prefetched = n * kSectorBytes;
  }
  uint32_t header_got = kSectorBytes;
  if (windowed)
    std::memcpy(sector, c.window.bytes + uint64_t{position - c.window.first} * kSectorBytes,
                kSectorBytes);
  else if (prefetched)
    std::memcpy(sector, image, kSectorBytes);
  else
    header_got = read_sectors(c.device, position, sector, 1);
  if (header_got == 0) {
    // The position is kept: the next attempt reads the same sector, alone
    // (see below).
    c.read_ahead_sectors = 0;
    platform::sleep_ms(kUnreadableHeaderPauseMs);
    return BlockLoad::kHeaderUnreadable;
  }
  // Copied before the test: after a rejected sector the next attempt reads
  // at the sector that the rejected bytes name.
  c.header = parse_block_header(sector);
  if (!is_block_magic(c.header.magic)) {
    // Most often this is where the camera would have written next, behind
    // the last block of a recording it was still writing, and a viewer asks
    // for the next frame there again and again: each attempt reads the
    // header alone, not a block's worth of sectors with it.
    c.read_ahead_sectors = 0;
    platform::sleep_ms(kNoBlockPauseMs);
    return BlockLoad::kNoBlock;
  }

  // The count stops at 255 rather than wrapping: a wrap would make the 256th
  // to 258th loads look like the first ones again (see the tag rule below).
  if (blocks_loaded < 255) ++blocks_loaded;
  c.offset = 0;
  c.block = BlockImage{};
  c.block.own_sector = c.header.own_sector;
  c.block.extent = chunk_count(c.header.data_size) * kChunkBytes;
  c.block.plan = plan;

  // The buffer holds two whole chunks; a block of more (data_size of
  // 3,072,000 or more) is not one the camera writes, and is passed over.
  if (!fits_buffer(c.header)) {
    finish_block(c);
    return BlockLoad::kTooLarge;
  }
  if (rules.payloads) c.read_ahead_sectors = payload_load_bytes(c.header, c.block.extent) / kSectorBytes;
  if (!(windowed && c.header.own_sector == position && serve_from_window(c, position))) {
    c.block.bytes = image;
    buffer.holder = &c;
    if (!read_image(c, image, position, sector, header_got, prefetched, rules)) {
      // The block cannot be read: the reader goes on at its successor.
      chunk_failed(c);
      return BlockLoad::kChunkFailed;
    }
  }
  c.loaded = 1;
  // The next block lies right behind this one: a window opens there, unless
  // another recording begins there (the reader will take one look at its
  // first block, and not more).
  if (c.window.bytes && c.header.next == packets_end_sector(c.header) &&
      !is_stop(c.region, c.header.next))
    c.next_behind = c.header.next;

  // All blocks of one recording carry the same magic; a block with another
  // one belongs to a later recording. The first two loads after playback
  // started are exempt. The block stays loaded.
  if (c.tag_memo != 0 && c.tag_memo != c.header.magic && blocks_loaded > 2) {
    c.tag_memo = 0;
    return BlockLoad::kOtherRecording;
  }
  return BlockLoad::kLoaded;
}

bool reload_block(BlockCursor& c, BlockBuffer& buffer) {
  // A block served from the cursor's own window is not in the shared buffer.
  if (c.block.in_window || buffer.holder == &c) return true;
  buffer.holder = &c;
  BlockImage& bi = c.block;
  bi.bytes = buffer.bytes;
  bi.lo = bi.hi = 0;
  bi.complete = 0;
  const bool whole = bi.plan == ReadPlan::kLiteral ||
                     !read_run(c.device, buffer.bytes, bi, payload_load_bytes(c.header, bi.extent));
  if (whole && !read_whole_chunks(c.device, buffer.bytes, bi)) {
    chunk_failed(c);
    return false;
  }
  return true;
}

PacketVerdict packet_here(BlockCursor& c, BlockBuffer& buffer, const PacketRules& rules,
                          PacketHeader* p) {
  uint8_t* image = c.block.in_window ? c.block.bytes : buffer.bytes;
  return judge_packet_here(c, rules, p, [&](uint64_t lo, uint64_t hi) -> const uint8_t* {
    return bring_in(c, image, lo, hi) ? image + lo : nullptr;
  });
}


}  // namespace kov
