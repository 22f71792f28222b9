// The object behind KOV_HANDLE. Almost everything lives in the process-wide
// LibraryState; a handle carries only the counters of the in-progress scan of
// an open file, which discovery resets and catalogue loading reads.
#pragma once
#include <cstdint>

#include "api/kov_lib.h"

inline constexpr uint8_t kScanTypeNone = 255;

struct KOV_LibraryHandle {
  uint8_t scan_loaded = 0;          // a block image is loaded for the scan
  uint8_t scan_loads = 0;           // scan steps that had to load a block
  uint32_t channel_bytes[2] = {};   // size + 20 of kind 1 and 2 packets, channels 0 and 1
  uint32_t channel_frames[2] = {};  // kind 1 packets, channels 0 and 1
  uint8_t scan_type = kScanTypeNone;  // type whose open file was measured
};

namespace kov {
using LibraryHandle = KOV_LibraryHandle;
}
