// Where the rings lie when the partition table cannot say: its magic is
// gone (a damaged or zeroed sector 480001). Two ways back, tried in turn:
//
// 1. The sector's eight sector numbers, when they still describe rings that
//    lie behind the fixed regions, inside the card and apart from each
//    other: a table that lost only its magic word.
// 2. The card's default layout, whose first ring starts at sector 550000:
//    everything from there to the card's end is read once for block
//    headers, and the blocks are told apart into types by the file tables
//    (an entry names its recording's first block) and by the links between
//    blocks (a ring's blocks link only into their own ring).
//
// Nothing here writes to the card.
#pragma once
#include <array>
#include <cstdint>
#include <vector>

#include "records/card_records.h"
#include "recovery/recover.h"

namespace kov::recovery {

// The rings the table's numbers describe, when they can be used as they
// stand (a ring of a type whose enabled byte is 0 is not looked at; at least
// one ring must be usable). `card_sectors` 0: the card's size is not known.
bool table_rings_usable(const PartitionTable& table, uint64_t card_sectors);

struct LayoutScan {
  std::vector<RingRecovery> rings;  // the types whose blocks were found
  uint64_t sectors_read = 0;
  uint64_t sectors_unreadable = 0;
  // Blocks a valid file-table entry names. With none, the types cannot be
  // told apart and every block is taken for the first ring (E).
  uint64_t named_blocks = 0;
};

// Scans [kDefaultRingStart, card_sectors) for block headers and recovers
// each type's recordings from the blocks told to be its own. The ring of a
// type reaches from its first block to the sector before the next type's
// first block (the last one to the card's end).
LayoutScan recover_by_scan(const SectorSource& reader, uint64_t card_sectors,
                           const ScanOptions& options = {});

}  // namespace kov::recovery
