// The second half of the recovery: the blocks found by the pass, linked by
// `next` and grouped into recordings, and what the links tell about each
// recording's two ends.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "records/file_entry.h"
#include "recovery/block_scan.h"

namespace kov::recovery {

struct Recording {
  uint32_t type = 0;
  uint32_t file_no = 0;
  uint32_t magic = 0;  // the whole magic word all its blocks carry
  // As every tool shows it (records/card_text.h); unique among the ring's
  // recordings. name_bytes: the entry's own bytes (empty without one).
  std::string name;
  std::string name_bytes;
  bool name_from_table = false;  // name and frame rate come from a valid file entry
  uint8_t frame_rate = 0;        // 0 when no valid entry gives it
  std::vector<uint32_t> blocks;  // indexes into BlockScan::blocks, in recording order
  std::vector<PacketCount> counts;  // per channel and kind, sorted
  uint64_t packets = 0;
  uint64_t payload_bytes = 0;
  bool has_stamps = false;  // first_stamp and last_stamp are set
  uint32_t first_stamp = 0;
  uint32_t last_stamp = 0;
  // Runs of blocks chained by `next`; more than one means blocks in between
  // are gone.
  uint32_t segments = 0;
  // The first block is where the recording began: the file entry names it,
  // the previous file's last block leads to it, or it opens a ring that
  // nothing else was written into before it.
  bool head_confirmed = false;
  // The last block leads out of the recording: it ends its chain, leads to
  // the next file or to older data, or to sectors that hold nothing else.
  bool tail_confirmed = false;
  // The last block links into sectors the pass could not read (or past the
  // image's end): what followed is not known, so the end is not confirmed.
  bool tail_unreadable = false;
  uint32_t tail_next = 0;  // where its last block links
  bool complete = false;  // one segment, both ends confirmed
  bool damaged = false;   // a block's packets stopped early (see FoundBlock::stop)
  uint32_t start_sector = 0;  // sector of the first block
  uint32_t tail_sector = 0;   // sector of the last block
};

// Looks up the file-table record for slot 0..9999 of the recording's type;
// null when the slot could not be read.
using EntryLookup = std::function<const FileEntry*(uint32_t slot)>;

// Groups the scan's blocks into recordings by file_no and whole magic, in
// order of file_no and then position. Blocks of file_no 0 (the empty block a
// format leaves at the ring's start) belong to no recording. Besides the
// recordings it returns (4 bytes a block in their block lists), it needs 4
// bytes a block while it runs, and while it chains one recording 8 bytes a
// block of it and 8 a segment.
std::vector<Recording> group_recordings(uint32_t type, const BlockScan& scan,
                                        const EntryLookup& entries);

// The sectors of the recording's blocks, in recording order.
std::vector<uint32_t> block_sectors(const BlockScan& scan, const Recording& r);

// Name for a recording no valid file entry describes: type letter and number.
std::string fallback_name(uint32_t type, uint32_t file_no);

}  // namespace kov::recovery
