#include "logic/playback/session.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "records/layout.h"
#include "io/sector_walk.h"
#include "io/sector_io.h"
#include "io/platform.h"
#include "logic/stream/block_loads.h"
#include "api/library_state.h"
#include "records/block_format.h"
#include "logic/stream/block_image.h"

namespace kov {
using namespace layout;

// The block-image buffer and the playback device belong to initialisation
// and de-initialisation alone; the flags and position of an earlier session
// survive both, so every session begins with a start.
void playback_init() {
  PlaybackCursor& pb = g_state.playback;
  if (!pb.image) pb.image = static_cast<uint8_t*>(std::malloc(layout::kBlockImageBytes));
  if (pb.device) {
    close_card_drive(pb.device);
    pb.device = nullptr;
  }
  if (g_state.card_drive != 0) pb.device = open_card_drive(g_state.card_drive);
}

void playback_deinit() {
  PlaybackCursor& pb = g_state.playback;
  std::free(pb.image);
  pb.image = nullptr;
  if (pb.device) {
    close_card_drive(pb.device);
    pb.device = nullptr;
  }
}

// A stop only raises a flag that the next frame read tests on entry.
void playback_stop() {
  PlaybackCursor& pb = g_state.playback;
  pb.stop_requested = 1;
  if (pb.device) pb.header = BlockHeader{};
}

// Places the session at the block header in sector `start_sector`. The header
// is copied as read, not tested: the first frame read tests it when it loads
// the block. A sector that cannot be read leaves the earlier header in place.
void playback_start(uint32_t start_sector) {
  PlaybackCursor& pb = g_state.playback;
  if (pb.device) {
    uint8_t sector[kSectorBytes] = {};
    if (read_sectors(pb.device, start_sector, sector, 1) > 0) pb.header = parse_block_header(sector);
  }
  pb.tag_memo = 0;
  pb.loaded = 0;
  g_state.blocks_loaded = 0;
  pb.stop_requested = 0;
  pb.chain_ended = 0;
}

namespace {

// Wait after a header sector that cannot be read, and after one that holds
// no block header: they pace a caller that keeps calling at a dead position.
constexpr uint32_t kUnreadableHeaderWaitMs = 1000;
constexpr uint32_t kNoHeaderWaitMs = 100;

// The outputs that tell the caller no packet came with this call.
constexpr uint8_t kReportChannel = 8;
constexpr uint8_t kReportKind = 6;
constexpr uint8_t kReportSubKind = 3;
constexpr uint32_t kReportSize = 1024;

struct FrameOutputs {
  uint8_t* channel;
  uint8_t* kind;
  uint8_t* sub_kind;
  uint32_t* size;
  uint8_t* payload;
  uint32_t* stamp;
};

template <typename T>
void put(T* out, T value) {
  if (out) *out = value;
}

void report_marks(const FrameOutputs& out, uint32_t size) {
  put(out.channel, kReportChannel);
  put(out.kind, kReportKind);
  put(out.sub_kind, kReportSubKind);
  put(out.size, size);
}

// The failure report: the payload area and the stamp are not written.
void failure_report(const FrameOutputs& out) { report_marks(out, kReportSize); }

// The readers' diagnostic lines, in their printf forms, to the console.
void diagnostic_decimal(const char* format, uint32_t value) {
  char line[64];
  std::snprintf(line, sizeof line, format, static_cast<int>(static_cast<int32_t>(value)));
  platform::console_line(line);
}

void diagnostic_hex(const char* format, uint32_t value) {
  char line[64];
  std::snprintf(line, sizeof line, format, static_cast<unsigned>(value));
  platform::console_line(line);
}

// The loaded block is done: go on at its successor. A block that names
// itself as successor is the last of its chain; loading it again would play
// the same packets for ever, so the chain is marked as ended instead.
void finish_block(PlaybackCursor& pb) {
  if (pb.header.next == pb.header.own_sector) pb.chain_ended = 1;
  pb.header.own_sector = pb.header.next;
  pb.loaded = 0;
  pb.offset = 0;
}

// Loads the block at the position. Returns true with the block loaded, or
// false with the status to report.
bool load_block(PlaybackCursor& pb, const FrameOutputs& out, int32_t* status) {
  uint8_t sector[kSectorBytes] = {};
  const uint32_t position = pb.header.own_sector;
  // Under the plan of runs the header is read together with as many sectors
  // as the previous block took: the blocks of a recording are much alike, so
  // most then cost one request. A read that does not come back whole is not
  // trusted, and the header is read alone as it would be otherwise.
  uint32_t prefetched = 0;
  if (read_plan() == ReadPlan::kRuns && pb.read_ahead_sectors > 1) {
    const uint32_t n = pb.read_ahead_sectors;
    if (read_sectors(pb.device, position, pb.image, n) == n * kSectorBytes) prefetched = n * kSectorBytes;
  }
  uint32_t header_got = kSectorBytes;
  if (prefetched)
    std::memcpy(sector, pb.image, kSectorBytes);
  else
    header_got = read_sectors(pb.device, position, sector, 1);
  if (header_got == 0) {
    // The header keeps its position: the next call tries the same sector.
    platform::sleep_ms(kUnreadableHeaderWaitMs);
    failure_report(out);
    *status = 3;
    return false;
  }
  // Copied before the test: after a rejected sector the next call reads at
  // the sector that the rejected bytes name.
  pb.header = parse_block_header(sector);
  if (!is_block_magic(pb.header.magic)) {
    platform::sleep_ms(kNoHeaderWaitMs);
    failure_report(out);
    *status = 3;
    return false;
  }

  count_block_load();
  pb.offset = 0;
  pb.image_bytes = 0;

  const uint32_t chunks = chunk_count(pb.header.data_size);
  if (uint64_t{chunks} * kChunkBytes > kBlockImageBytes) {
    // More than the buffer holds: the block is passed over unread.
    finish_block(pb);
    *status = 0;
    return false;
  }
  pb.read_ahead_sectors = block_read_sectors(pb.header);
  if (load_block_image(pb.device, pb.image, pb.header, position, sector, header_got,
                       uint64_t{kBlockHeaderBytes} + pb.header.data_size, &pb.block, prefetched) ==
      BlockLoad::kChunkFailed) {
    report_marks(out, 0);
    // Not finished: the block was never loaded, but the reader goes on at
    // its successor all the same.
    if (pb.header.next == pb.header.own_sector) pb.chain_ended = 1;
    pb.header.own_sector = pb.header.next;
    diagnostic_decimal(" data = %d\n", pb.header.data_size);
    *status = 0;
    return false;
  }
  pb.image_bytes = pb.block.loaded;
  pb.loaded = 1;

  if (pb.tag_memo != 0 && pb.tag_memo != pb.header.magic && g_state.blocks_loaded > 2) {
    // Another recording begins here; it stays loaded for the next call.
    pb.tag_memo = 0;
    failure_report(out);
    *status = 2;
    return false;
  }
  return true;
}

int32_t frame_step(const FrameOutputs& out) {
  PlaybackCursor& pb = g_state.playback;
  put(out.size, uint32_t{0});
  if (!pb.device) return 0;
  if (!pb.image) {
    // The buffer could not be allocated: nothing can be loaded.
    failure_report(out);
    return 3;
  }

  if (!pb.loaded) {
    if (pb.chain_ended) {
      failure_report(out);
      return 2;
    }
    int32_t status = 0;
    if (!load_block(pb, out, &status)) return status;
  }

  // Only the sectors the packets occupy may have been read so far; a packet
  // that reaches further is read on demand, within the block's chunks.
  const uint64_t header_end = uint64_t{kBlockHeaderBytes} + pb.offset + kPacketHeaderBytes;
  if (header_end > pb.image_bytes)
    pb.image_bytes = extend_block_image(pb.device, pb.image, &pb.block, header_end);

  PacketHeader p;
  bool present = false;
  if (!packet_at(pb.image, pb.image_bytes, pb.offset, &p, &present)) {
    // The packet header would lie beyond what was read.
    finish_block(pb);
    return 0;
  }
  if (!present) {
    diagnostic_hex(" tmp_stream.code = %x \n", p.code);
    finish_block(pb);
    return 0;
  }
  if (p.size == 0) {
    finish_block(pb);
    return 0;
  }
  if (pb.tag_memo == 0) pb.tag_memo = pb.header.magic;
  if (p.kind > kMaxPacketKind || p.channel > kMaxPacketChannel || p.size > kMaxPayloadBytes) {
    finish_block(pb);
    diagnostic_decimal(" packet skip next = %d  \n", pb.header.own_sector);
    return 0;
  }
  const uint64_t payload_at = uint64_t{kBlockHeaderBytes} + kPacketHeaderBytes + pb.offset;
  if (payload_at + p.size > pb.image_bytes)
    pb.image_bytes = extend_block_image(pb.device, pb.image, &pb.block, payload_at + p.size);
  if (payload_at + p.size > pb.image_bytes) {
    // The payload reaches beyond what was read.
    finish_block(pb);
    return 0;
  }

  put(out.kind, p.kind);
  put(out.sub_kind, p.sub_kind);
  put(out.channel, p.channel);
  put(out.stamp, p.stamp);
  put(out.size, p.size);
  if (out.payload) std::memcpy(out.payload, pb.image + payload_at, p.size);

  const Advance a = advance(pb.offset, p.size, pb.header.data_size);
  pb.offset = a.offset;
  if (a.finished) finish_block(pb);
  return 0;
}

}  // namespace

int32_t read_frame(uint8_t* channel, uint8_t* kind, uint8_t* sub_kind, uint32_t* size,
                   uint8_t* payload, uint32_t* stamp) {
  // A stop is honoured before anything else, and no output is written.
  if (g_state.playback.stop_requested == 1) return 4;
  const int32_t status = frame_step({channel, kind, sub_kind, size, payload, stamp});
  // Without an identified card the step still runs, but the call says so.
  if (g_state.card_drive == 0) return 4;
  return status;
}

}  // namespace kov
