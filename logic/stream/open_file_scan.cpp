// The scan of a file that was still being recorded when the camera stopped.
//
// The camera writes a file's entry when the file starts and fills in its
// frame and byte counts only when the file is closed. A file cut off by
// switching the camera off therefore has an entry without counts; the scan
// walks its blocks like the frame reader does and adds up the packets of
// channels 0 and 1. It borrows the playback's block-image buffer and counts
// its loads in the same blocks_loaded as the frame reader.
#include "logic/stream/open_file_scan.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "records/layout.h"
#include "io/sector_walk.h"
#include "io/sector_io.h"
#include "logic/stream/block_loads.h"
#include "api/library_state.h"
#include "records/block_format.h"
#include "logic/stream/block_image.h"

namespace kov {
using namespace layout;

namespace {

constexpr uint32_t kUnreadableHeaderPauseMs = 1000;
constexpr uint32_t kNoBlockPauseMs = 100;

// What a step hands out when it has nothing to give.
void failure_report(ScanStep* out) {
  out->kind = 6;
  out->sub_kind = 3;
  out->size = 1024;
  out->channel = 8;
}

// Moves the scan position on to the block at `next`. A block that links to
// itself ends the chain: loading it again would count its packets twice.
void move_to_next(ScanCursor& sc) {
  if (sc.header.next == sc.header.own_sector) sc.chain_ended = 1;
  sc.header.own_sector = sc.header.next;
}

// The block is used up: the next step loads the block at `next`.
void finish_block(LibraryHandle* h) {
  ScanCursor& sc = g_state.scan;
  move_to_next(sc);
  h->scan_loaded = 0;
  sc.offset = 0;
}

// Whether the chunks of the block in g_state.scan.header fit the image buffer.
// It holds two whole chunks; a block of more (data_size of 3,072,000 or more)
// is not one the camera writes, and is passed over unread.
bool block_fits_buffer() {
  return uint64_t{chunk_count(g_state.scan.header.data_size)} * kChunkBytes <= kBlockImageBytes;
}

// Reads the chunks of the block whose header is in g_state.scan.header into
// the image buffer. Returns false when a chunk read delivers nothing.
//
// Whatever part of the packets area was not read (past a short read at the
// end of the device, or the last bytes of a packets area that the chunks do
// not reach, since the header's 48 bytes count against them) is zeroed: a
// packet position there then holds no packet and the file's data end at it,
// instead of at stale bytes of an earlier block.
bool load_block_chunks(uint8_t* image, uint32_t position, const uint8_t* header_sector,
                       uint32_t header_got) {
  const BlockHeader& hd = g_state.scan.header;
  // Bytes any packet header of this block may occupy: the packets area plus
  // one header's length.
  const uint64_t needed = uint64_t{kBlockHeaderBytes} + hd.data_size + kPacketHeaderBytes;
  BlockImage bi;
  if (load_block_image(g_state.scan.device, image, hd, position, header_sector, header_got, needed,
                       &bi) == BlockLoad::kChunkFailed)
    return false;
  const uint32_t valid = extend_block_image(g_state.scan.device, image, &bi, needed);
  if (valid < needed) std::memset(image + valid, 0, static_cast<size_t>(needed - valid));
  return true;
}

// The scan counts packets and never looks at their payloads, so under the
// plan of runs it reads only the sectors that hold packet headers: a block of
// a few large frames costs a few small requests instead of megabytes. Runs of
// small packets are read in one go; a gap of more than about one request's
// worth of transfer is skipped.
constexpr uint32_t kHeaderRunSectors = 64;    // read at least this much at a header
constexpr uint32_t kSkipGapSectors = 96;      // a gap this long is cheaper to skip

bool begin_sparse_block(uint8_t* image, uint32_t position, const uint8_t* header_sector,
                        uint32_t header_got) {
  ScanCursor& sc = g_state.scan;
  sc.block = BlockImage{};
  sc.block.own_sector = sc.header.own_sector;
  sc.block.extent = chunk_count(sc.header.data_size) * kChunkBytes;
  uint32_t got = header_got;
  if (sc.header.own_sector == position) {
    std::memcpy(image, header_sector, header_got);
  } else {
    // The header names another sector as its own: the block is read from
    // there, and a block whose first sector gives nothing cannot be read.
    got = read_sectors(sc.device, sc.header.own_sector, image, 1);
    if (got == 0) return false;
  }
  sc.block.loaded = got;
  sc.block.complete = got < kSectorBytes;
  sc.window_lo = 0;
  sc.window_hi = got;
  // A block of two chunks cannot be read when its second chunk's first
  // sector gives nothing, whatever its packets need.
  if (sc.block.extent > kChunkBytes) {
    uint8_t probe[kSectorBytes];
    if (read_sectors(sc.device, sc.header.own_sector + kChunkSectors, probe, 1) == 0) return false;
  }
  return true;
}

// Makes image bytes [lo, hi) of the loaded block readable: read from the card
// where the block has them, zero where it has not (past a short read, or past
// its chunks), as whole-chunk reads would leave them.
void sparse_bytes(uint8_t* image, uint64_t lo, uint64_t hi) {
  ScanCursor& sc = g_state.scan;
  if (lo >= sc.window_lo && hi <= sc.window_hi) return;
  const uint64_t end = sc.block.complete ? std::min<uint64_t>(sc.block.loaded, sc.block.extent)
                                         : sc.block.extent;
  if (!sc.block.complete && lo < end) {
    uint64_t first = lo / kSectorBytes;
    const uint64_t have = sc.window_hi / kSectorBytes;  // whole sectors of the window
    if (first >= have && first - have < kSkipGapSectors && have * kSectorBytes >= sc.window_lo) first = have;
    const uint64_t need = (std::min(hi, end) + kSectorBytes - 1) / kSectorBytes;
    const uint64_t last = std::min<uint64_t>(std::max(need, first + kHeaderRunSectors), end / kSectorBytes);
    const uint32_t count = static_cast<uint32_t>(last - first);
    const uint32_t got = read_sectors(sc.device, sc.block.own_sector + static_cast<uint32_t>(first),
                                      image + first * kSectorBytes, count);
    if (first * kSectorBytes != sc.window_hi) sc.window_lo = static_cast<uint32_t>(first * kSectorBytes);
    sc.window_hi = static_cast<uint32_t>(first * kSectorBytes + got);
    if (got != count * kSectorBytes) {
      // Nothing past this point can be read: the block ends here.
      sc.block.complete = 1;
      sc.block.loaded = sc.window_hi;
    }
  }
  // Whatever is still missing reads as zeros: no packet there.
  const uint64_t valid_to = std::max<uint64_t>(lo, std::min<uint64_t>(sc.window_hi, hi));
  if (lo < sc.window_lo) std::memset(image + lo, 0, static_cast<size_t>(std::min<uint64_t>(sc.window_lo, hi) - lo));
  if (valid_to < hi) std::memset(image + valid_to, 0, static_cast<size_t>(hi - valid_to));
}

}  // namespace

int read_scan_frame(LibraryHandle* h, ScanStep* out) {
  ScanCursor& sc = g_state.scan;
  uint8_t* image = g_state.playback.image;
  out->size = 0;
  if (!image) return kScanGiveUp;

  if (h->scan_loaded == 0) {
    if (sc.chain_ended) return kScanFileEnd;

    ++h->scan_loads;
    if (h->scan_loads > kScanLoadLimit) return kScanGiveUp;

    uint8_t sector[kSectorBytes] = {};
    const uint32_t position = sc.header.own_sector;
    const uint32_t header_got = read_sectors(sc.device, position, sector, 1);
    if (header_got == 0) {
      platform::sleep_ms(kUnreadableHeaderPauseMs);
      failure_report(out);
      return kScanGiveUp;
    }
    sc.header = parse_block_header(sector);
    if (!is_block_magic(sc.header.magic)) {
      platform::sleep_ms(kNoBlockPauseMs);
      failure_report(out);
      return kScanGiveUp;
    }

    count_block_load();
    sc.offset = 0;

    if (!block_fits_buffer()) {
      finish_block(h);
      return kScanStep;
    }

    const bool sparse = read_plan() == ReadPlan::kRuns;
    if (!(sparse ? begin_sparse_block(image, position, sector, header_got)
                 : load_block_chunks(image, position, sector, header_got))) {
      // The block cannot be read: pass over it and go on at its successor.
      out->kind = 6;
      out->sub_kind = 3;
      out->size = 0;
      out->channel = 8;
      move_to_next(sc);
      char line[32];
      std::snprintf(line, sizeof line, " data = %d\n", static_cast<int>(sc.header.data_size));
      platform::console_line(line);
      return kScanStep;
    }
    h->scan_loaded = 1;

    // All blocks of one recording carry the same magic; a block with another
    // one belongs to a later recording. The first two loads after playback
    // started are exempt, as in the frame reader.
    if (sc.tag_memo != 0 && sc.tag_memo != sc.header.magic && g_state.blocks_loaded > 2) {
      sc.tag_memo = 0;
      failure_report(out);
      return kScanFileEnd;
    }
  }

  PacketHeader p;
  bool present = false;
  if (read_plan() == ReadPlan::kRuns) {
    const uint64_t at = uint64_t{kBlockHeaderBytes} + sc.offset;
    if (at + kPacketHeaderBytes <= kBlockImageBytes) sparse_bytes(image, at, at + kPacketHeaderBytes);
  }
  if (!packet_at(image, kBlockImageBytes, sc.offset, &p, &present) || !present) return kScanFileEnd;

  // A packet without payload carries nothing to count; like the frame reader,
  // the scan takes it for the end of its block.
  if (p.size == 0) {
    finish_block(h);
    return kScanStep;
  }

  if (sc.tag_memo == 0) sc.tag_memo = sc.header.magic;
  out->kind = p.kind;
  out->sub_kind = p.sub_kind;
  out->size = p.size;
  out->channel = p.channel;

  // 64-bit sum: a size near 2^32 must finish the block, not wrap the offset
  // back into it.
  const uint64_t after = uint64_t{sc.offset} + p.size + kPacketHeaderBytes;
  if (after >= sc.header.data_size)
    finish_block(h);
  else
    sc.offset = static_cast<uint32_t>(after);
  return kScanStep;
}

void scan_open_file(LibraryHandle* h, platform::Device dev, uint8_t type, uint32_t start_sector) {
  // Without the buffer (before playback initialisation, after its end) the
  // open file stays unmeasured.
  if (!g_state.playback.image) return;

  ScanCursor& sc = g_state.scan;
  sc.header.own_sector = start_sector;
  sc.device = dev;
  sc.chain_ended = 0;
  h->scan_loaded = 0;
  h->scan_loads = 0;
  // Only the first open file found since discovery is measured: the handle
  // has one set of totals.
  if (h->scan_type != kScanTypeNone) return;

  for (;;) {
    ScanStep step;
    if (read_scan_frame(h, &step) != kScanStep) return;
    h->scan_type = type;
    if (step.channel > 1) continue;
    if (step.kind == 1 || step.kind == 2) h->channel_bytes[step.channel] += step.size + kPacketHeaderBytes;
    if (step.kind == 1) ++h->channel_frames[step.channel];
  }
}

}  // namespace kov
