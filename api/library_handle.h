// The object behind KOV_HANDLE. Almost everything lives in the process-wide
// LibraryState; a handle carries only the totals of the scan of an open
// file, which discovery resets and catalogue loading reads.
#pragma once
#include <cstdint>

#include "api/kov_lib.h"
#include "logic/stream/open_file_scan.h"

struct KOV_LibraryHandle : kov::ScanTotals {};

namespace kov {
using LibraryHandle = KOV_LibraryHandle;
}  // namespace kov

using kov::kScanTypeNone;
