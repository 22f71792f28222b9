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
#include "logic/stream/block_image.h"

namespace kov {

// Outcome of the recording-bounds discovery of one type.
struct TypeSummary {
  uint32_t first_file = 0;     // first file number of the catalogue range
  uint32_t last_file = 0;      // file_no of the newest block: end of the range
  uint32_t newest_sector = 0;  // own_sector of the newest block
  uint32_t result = 0;         // KOV_Find_Start_Stop's result, widened
};

struct PlaybackCursor {
  platform::Device device = nullptr;  // the card, opened for playback
  uint8_t* image = nullptr;           // the 4 MiB block-image buffer
  BlockHeader header;                 // last header read; own_sector is the position
  uint32_t offset = 0;                // next packet, from image byte 48
  uint8_t loaded = 0;
  uint32_t tag_memo = 0;              // magic of the block of the first packet
  uint8_t stop_requested = 0;
  // Bytes of the loaded block image that the chunk reads delivered; no
  // packet is taken from beyond them.
  uint32_t image_bytes = 0;
  BlockImage block;                   // what of the loaded block has been read
  uint32_t read_ahead_sectors = 0;    // sectors the last block loaded took
  // 1 once a block that links to itself (next == own_sector) has been used
  // up: the chain has ended, and the reader reports the end until the next
  // start or successful seek instead of playing that block again.
  uint8_t chain_ended = 0;
};

struct ScanCursor {
  platform::Device device = nullptr;
  BlockHeader header;
  uint32_t tag_memo = 0;
  uint32_t offset = 0;
  // 1 once a block of the current scan that links to itself (next ==
  // own_sector) has been used up or passed over: the file's chain has ended.
  uint8_t chain_ended = 0;
  // Under the plan of runs the scan reads only the sectors that hold packet
  // headers: image bytes [window_lo, window_hi) of the loaded block are read,
  // and none past `block.loaded` exist when `block.complete` is set.
  BlockImage block;
  uint32_t window_lo = 0;
  uint32_t window_hi = 0;
};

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
