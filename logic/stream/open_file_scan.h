// Measuring a file the camera was still recording when it stopped: its
// file-table entry carries no counts yet, so the library reads the file's
// blocks and counts its packets per channel into the scanning handle.
#pragma once
#include <cstdint>

#include "io/platform.h"
#include "logic/stream/block_cursor.h"

namespace kov {

// Status codes of one scan step.
inline constexpr int kScanStep = 0;     // a packet was taken, or a block passed over
inline constexpr int kScanFileEnd = 2;  // the file's data end here
inline constexpr int kScanGiveUp = 3;   // no block could be loaded

inline constexpr uint8_t kScanTypeNone = 255;

// The totals a scan measures, carried by the handle it runs on (the handle
// is this and nothing more). Discovery resets them; catalogue loading reads
// them.
struct ScanTotals {
  uint8_t scan_loaded = 0;          // a block image is loaded for the scan
  uint8_t scan_loads = 0;           // scan steps that had to load a block
  uint32_t channel_bytes[2] = {};   // size + 20 of kind 1 and 2 packets, channels 0 and 1
  uint32_t channel_frames[2] = {};  // kind 1 packets, channels 0 and 1
  uint8_t scan_type = kScanTypeNone;  // type whose open file was measured
};

// The scan's cursor. Its `loaded` flag mirrors the handle's scan_loaded.
struct ScanCursor : BlockCursor {};

// The part of the library's state a scan works on: its cursor, and the
// buffer and load count it shares with the frame reader.
struct ScanState {
  ScanCursor scan;
};
struct ScanParts {
  ScanCursor& scan;
  ChainReaders& readers;
};

struct ScanStep {
  uint8_t channel = 0;
  uint8_t kind = 0;
  uint8_t sub_kind = 0;
  uint32_t size = 0;
};

// Counts the packets of the file whose first block is at `start_sector` into
// h's channel totals. Does nothing without the block-image buffer.
void scan_open_file(const ScanParts& s, ScanTotals* h, platform::Device dev, uint8_t type,
                    uint32_t start_sector);

// One step of the scan.
int read_scan_frame(const ScanParts& s, ScanTotals* h, ScanStep* out);

}  // namespace kov
