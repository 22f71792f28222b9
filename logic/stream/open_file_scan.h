// Measuring a file the camera was still recording when it stopped: its
// file-table entry carries no counts yet, so the library reads the file's
// blocks and counts its packets per channel into the handle.
#pragma once
#include <cstdint>

#include "api/library_handle.h"
#include "io/platform.h"

namespace kov {

// Status codes of one scan step.
inline constexpr int kScanStep = 0;     // a packet was taken, or a block passed over
inline constexpr int kScanFileEnd = 2;  // the file's data end here
inline constexpr int kScanGiveUp = 3;   // no block could be loaded

struct ScanStep {
  uint8_t channel = 0;
  uint8_t kind = 0;
  uint8_t sub_kind = 0;
  uint32_t size = 0;
};

// Counts the packets of the file whose first block is at `start_sector` into
// h's channel totals. Does nothing without the block-image buffer.
void scan_open_file(LibraryHandle* h, platform::Device dev, uint8_t type, uint32_t start_sector);

// One step of the scan over g_state.scan and the block-image buffer.
int read_scan_frame(LibraryHandle* h, ScanStep* out);

}  // namespace kov
