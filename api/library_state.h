// The one process-wide state of the library. Every handle sees the same card,
// catalogues and playback position; a handle carries only scan counters.
// Operations read and write the members they need directly.
#pragma once
#include <cstdint>

#include "records/card_records.h"
#include "records/layout.h"
#include "records/file_entry.h"
#include "io/platform.h"
#include "records/block_format.h"
#include "logic/stream/block_cursor.h"

namespace kov {

// Outcome of the recording-bounds discovery of one type.
struct TypeSummary {
  uint32_t first_file = 0;     // first file number of the catalogue range
  uint32_t last_file = 0;      // file_no of the newest block: end of the range
  uint32_t newest_sector = 0;  // own_sector of the newest block
  uint32_t result = 0;         // KOV_Find_Start_Stop's result, widened
};

// The frame reader's cursor.
struct PlaybackCursor : BlockCursor {
  uint8_t stop_requested = 0;
};

// The cursor of the scan of a file still being recorded. Its `loaded` flag
// mirrors the scanning handle's scan_loaded.
struct ScanCursor : BlockCursor {};

struct LibraryState {
  // card
  uint8_t card_drive;  // 0 none, 1..9 found, 127 after formatting
  uint8_t version_record[layout::kVersionRecordBytes];
  // partitions
  SectorRange partition_range[layout::kTypeCount];
  uint32_t partition_size[layout::kTypeCount];
  // bounds
  TypeSummary summary[layout::kRingTypeCount];
  // catalogue
  FileEntry catalogue[layout::kTypeCount][layout::kCatalogueEntries];
  uint8_t type_present[layout::kRingTypeCount];
  // playback
  PlaybackCursor playback;
  BlockBuffer buffer;  // the block-image buffer, lent to the scan
  uint8_t blocks_loaded;
  uint32_t playback_start_sector;
  // scan
  ScanCursor scan;
  // export
  uint8_t play_file_stop;
  char pc_folder[1024];
};

// Zero-initialised storage (the 9.7 MB of catalogues cost nothing at load);
// the two members with a value at load are set by the state's initialiser.
extern LibraryState g_state;

inline constexpr char kDefaultPcFolder[] = "C:\\ZozurEdu\\";

// Puts the state at its values at load. Runs once when the library is
// loaded; tests call it to start from a freshly loaded library.
void reset_library_state_for_load();

}  // namespace kov
