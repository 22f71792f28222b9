#include "logic/playback/session.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "records/layout.h"
#include "io/sector_io.h"
#include "io/platform.h"
#include "records/block_format.h"
#include "logic/stream/block_cursor.h"

namespace kov {
using namespace layout;

// The block-image buffer and the playback device belong to initialisation
// and de-initialisation alone; the flags and position of an earlier session
// survive both, so every session begins with a start.
void playback_init(PlaybackCursor& pb, ChainReaders& readers, const CardIdentity& card) {
  BlockBuffer& buffer = readers.buffer;
  if (!buffer.bytes) {
    buffer.bytes = static_cast<uint8_t*>(std::malloc(layout::kBlockImageBytes));
    buffer.holder = nullptr;  // holds no one's block
  }
  // The frame reader's read-ahead window; without it the reader loads every
  // block on its own.
  if (!pb.window.bytes) {
    pb.window = StreamWindow{};
    pb.window.bytes = static_cast<uint8_t*>(std::malloc(kWindowStorageBytes));
  }
  if (pb.device) {
    close_card_drive(pb.device);
    pb.device = nullptr;
  }
  if (card.card_drive != 0) pb.device = open_card_drive(card.card_drive);
}

void playback_deinit(PlaybackCursor& pb, ChainReaders& readers) {
  std::free(readers.buffer.bytes);
  readers.buffer = BlockBuffer{};
  std::free(pb.window.bytes);
  pb.window = StreamWindow{};
  // A block it held is read again into the buffer, as any block another
  // reader took the buffer from.
  pb.block.in_window = 0;
  if (pb.device) {
    close_card_drive(pb.device);
    pb.device = nullptr;
  }
}

// A stop only raises a flag that the next frame read tests on entry.
void playback_stop(PlaybackCursor& pb) {
  pb.stop_requested = 1;
  if (pb.device) pb.header = BlockHeader{};
}

// Places the session at the block header in sector `start_sector`. The header
// is copied as read, not tested: the first frame read tests it when it loads
// the block. A sector that cannot be read leaves the earlier header in place.
void playback_start(PlaybackCursor& pb, ChainReaders& readers, uint32_t start_sector) {
  if (pb.device) {
    uint8_t sector[kSectorBytes] = {};
    if (read_sectors(pb.device, start_sector, sector, 1) > 0) pb.header = parse_block_header(sector);
  }
  pb.tag_memo = 0;
  pb.loaded = 0;
  readers.blocks_loaded = 0;
  pb.stop_requested = 0;
  pb.chain_ended = 0;
}

namespace {

// The frame reader delivers payloads: it reads them with the block, and
// takes a packet only within the ranges a player accepts.
constexpr LoadRules kFrameLoads{.payloads = true};
constexpr PacketRules kFramePackets{.test = {.check_ranges = true, .within_data = false},
                                     .payload = true};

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
  put(out.channel, kNoPacketChannel);
  put(out.kind, kNoPacketKind);
  put(out.sub_kind, kNoPacketSubKind);
  put(out.size, size);
}

// The failure report: the payload area and the stamp are not written.
void failure_report(const FrameOutputs& out) { report_marks(out, kNoPacketSize); }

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

// Loads the block at the position. Returns true with the block loaded, or
// false with the status to report.
bool load(PlaybackCursor& pb, ChainReaders& readers, const FrameOutputs& out, int32_t* status) {
  switch (load_block(pb, readers.buffer, readers.blocks_loaded, kFrameLoads)) {
    case BlockLoad::kLoaded:
      return true;
    case BlockLoad::kHeaderUnreadable:
    case BlockLoad::kNoBlock:
      failure_report(out);
      *status = 3;
      return false;
    case BlockLoad::kTooLarge:
      *status = 0;
      return false;
    case BlockLoad::kChunkFailed:
      report_marks(out, 0);
      *status = 0;
      return false;
    case BlockLoad::kOtherRecording:
      // Another recording begins here; it stays loaded for the next call.
      failure_report(out);
      *status = 2;
      return false;
  }
  return false;
}

int32_t frame_step(PlaybackCursor& pb, ChainReaders& readers, const FrameOutputs& out) {
  BlockBuffer& buffer = readers.buffer;
  put(out.size, uint32_t{0});
  if (!pb.device) return 0;
  if (!buffer.bytes) {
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
    if (!load(pb, readers, out, &status)) return status;
  } else if (!reload_block(pb, buffer)) {
    // The scan of an open file used the buffer since this block was loaded,
    // and the block can no longer be read: as a block that failed to load.
    report_marks(out, 0);
    return 0;
  }

  PacketHeader p;
  switch (packet_here(pb, buffer, kFramePackets, &p)) {
    case PacketVerdict::kTaken:
      break;
    case PacketVerdict::kNoCode:
      diagnostic_hex(" tmp_stream.code = %x \n", p.code);
      finish_block(pb);
      return 0;
    case PacketVerdict::kOutOfRange:
      finish_block(pb);
      diagnostic_decimal(" packet skip next = %d  \n", pb.header.own_sector);
      return 0;
    case PacketVerdict::kBeyondRead:  // the header lies beyond what was read
    case PacketVerdict::kEmpty:
    case PacketVerdict::kOverrun:  // not asked for: a payload may run past data_size
    case PacketVerdict::kPastExtent:  // not asked for
    case PacketVerdict::kPayloadBeyondRead:
      finish_block(pb);
      return 0;
  }

  put(out.kind, p.kind);
  put(out.sub_kind, p.sub_kind);
  put(out.channel, p.channel);
  put(out.stamp, p.stamp);
  put(out.size, p.size);
  if (out.payload) std::memcpy(out.payload, image_of(pb, buffer) + payload_at(pb), p.size);
  step_past(pb, p);
  return 0;
}

}  // namespace

int32_t read_frame(PlaybackCursor& pb, ChainReaders& readers, const CardIdentity& card,
                   uint8_t* channel, uint8_t* kind, uint8_t* sub_kind, uint32_t* size,
                   uint8_t* payload, uint32_t* stamp) {
  // A stop is honoured before anything else, and no output is written.
  if (pb.stop_requested == 1) return 4;
  const int32_t status = frame_step(pb, readers, {channel, kind, sub_kind, size, payload, stamp});
  // Without an identified card the step still runs, but the call says so.
  if (card.card_drive == 0) return 4;
  return status;
}

}  // namespace kov
