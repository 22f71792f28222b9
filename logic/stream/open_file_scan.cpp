// The scan of a file that was still being recorded when the camera stopped.
//
// The camera writes a file's entry when the file starts and fills in its
// frame and byte counts only when the file is closed. A file cut off by
// switching the camera off therefore has an entry without counts; the scan
// walks its blocks with a block cursor, as the frame reader does, and adds
// up the packets of channels 0 and 1. It borrows the playback's block-image
// buffer and counts its loads in the same blocks_loaded as the frame reader.
#include "logic/stream/open_file_scan.h"

#include "logic/stream/block_cursor.h"
#include "records/block_format.h"
#include "records/layout.h"

namespace kov {
using namespace layout;

namespace {

// The scan counts packets and never looks at their payloads: under the plan
// of runs it reads only the sectors that hold packet headers, so a block of
// a few large frames costs a few small requests instead of megabytes. It
// takes every packet with a payload, whatever its kind, channel or size.
constexpr LoadRules kScanLoads{.payloads = false};
constexpr PacketRules kScanPackets{.test = {.check_ranges = false, .within_data = false},
                                    .payload = false};

// What a step hands out when it has nothing to give.
void failure_report(ScanStep* out) {
  out->kind = kNoPacketKind;
  out->sub_kind = kNoPacketSubKind;
  out->size = kNoPacketSize;
  out->channel = kNoPacketChannel;
}

// A step that passed over a block that could not be read.
void passed_over_report(ScanStep* out) {
  failure_report(out);
  out->size = 0;
}

int step(ChainReaders& readers, ScanTotals* h, ScanCursor& sc, ScanStep* out) {
  BlockBuffer& buffer = readers.buffer;
  out->size = 0;
  if (!buffer.bytes) return kScanGiveUp;

  if (!sc.loaded) {
    if (sc.chain_ended) return kScanFileEnd;
    ++h->scan_loads;
    if (h->scan_loads > layout::kScanLoadLimit) return kScanGiveUp;
    switch (load_block(sc, buffer, readers.blocks_loaded, kScanLoads)) {
      case BlockLoad::kLoaded:
        break;
      case BlockLoad::kHeaderUnreadable:
      case BlockLoad::kNoBlock:
        failure_report(out);
        return kScanGiveUp;
      case BlockLoad::kTooLarge:
        return kScanStep;
      case BlockLoad::kChunkFailed:
        // Passed over: the scan goes on at its successor.
        passed_over_report(out);
        return kScanStep;
      case BlockLoad::kOtherRecording:
        failure_report(out);
        return kScanFileEnd;
    }
  }

  PacketHeader p;
  switch (packet_here(sc, buffer, kScanPackets, &p)) {
    case PacketVerdict::kTaken:
      break;
    case PacketVerdict::kNoCode:
      // No packet where one should follow: the file's data end here.
      return kScanFileEnd;
    case PacketVerdict::kBeyondRead:
      // The packet header would lie past the bytes the card gave (past the
      // chunks, or past a short read): the block ends here and the file goes
      // on at its successor. Bytes that were not read are never counted.
    case PacketVerdict::kEmpty:
      // A packet without payload carries nothing to count; like the frame
      // reader, the scan takes it for the end of its block.
    case PacketVerdict::kOutOfRange:  // not asked for
    case PacketVerdict::kOverrun:     // not asked for
    case PacketVerdict::kPastExtent:  // not asked for
    case PacketVerdict::kPayloadBeyondRead:  // not asked for
      finish_block(sc);
      return kScanStep;
  }
  out->kind = p.kind;
  out->sub_kind = p.sub_kind;
  out->size = p.size;
  out->channel = p.channel;
  step_past(sc, p);
  return kScanStep;
}

}  // namespace

int read_scan_frame(const ScanParts& s, ScanTotals* h, ScanStep* out) {
  ScanCursor& sc = s.scan;
  // The handle's flag says whether the scan has a block loaded.
  sc.loaded = h->scan_loaded;
  const int status = step(s.readers, h, sc, out);
  h->scan_loaded = sc.loaded;
  return status;
}

void scan_open_file(const ScanParts& s, ScanTotals* h, platform::Device dev, uint8_t type,
                    uint32_t start_sector) {
  // Without the buffer (before playback initialisation, after its end) the
  // open file stays unmeasured.
  if (!s.readers.buffer.bytes) return;

  ScanCursor& sc = s.scan;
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
    if (read_scan_frame(s, h, &step) != kScanStep) return;
    h->scan_type = type;
    if (step.channel > 1) continue;
    if (step.kind == 1 || step.kind == 2) h->channel_bytes[step.channel] += step.size + kPacketHeaderBytes;
    if (step.kind == 1) ++h->channel_frames[step.channel];
  }
}

}  // namespace kov
