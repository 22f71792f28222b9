// Recovering recordings from a card whose index areas or file tables no
// longer describe them: after a format, a damaged file table, or a camera
// that stopped before it wrote its index. The ring partitions still hold
// every block behind their first sector, and each block header says where it
// stands, which file it belongs to and what follows it.
//
//   SectorSource reader = ...;                 // KOV_Read, an image file, ...
//   PartitionTable table;
//   read_partition_table(reader, &table);
//   RingRecovery rec = recover_ring(reader, 0, ring_bounds(table, 0));
//   for (const Recording& r : rec.recordings)
//     for_each_recovered_packet(reader, rec.scan, r,
//                               [](const RecoveredPacket& p) { ...; return true; });
//
// Nothing here writes to the card or touches the library's own state.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "records/card_records.h"
#include "recovery/block_scan.h"
#include "recovery/recordings.h"

namespace kov::recovery {

struct RingRecovery {
  uint32_t type = 0;
  BlockScan scan;
  std::vector<Recording> recordings;
  bool file_table_read = false;  // the type's file table could be read at all
};

// A copy of one type's file table, slot by slot.
struct FileTableCopy {
  std::vector<FileEntry> entries;  // one per slot
  std::vector<bool> present;       // the slot's sector was delivered
};
FileTableCopy read_file_table(const SectorSource& reader, uint32_t type);

// Reads sector 480001. False when it cannot be read or lacks the magic.
bool read_partition_table(const SectorSource& reader, PartitionTable* out);
RingBounds ring_bounds(const PartitionTable& table, uint32_t type);

// Scans the ring partition of `type` (0..3) within `bounds`, reads the type's
// file table for names, and groups the blocks into recordings.
RingRecovery recover_ring(const SectorSource& reader, uint32_t type, const RingBounds& bounds,
                          const ScanOptions& options = {});
// The same with the type's file table as `table` holds it, for a caller
// that has just read it whole (read_file_table) through the same reader
// from a card nobody writes meanwhile: the table's 10000 sectors are then
// not read a second time, and what is found is the same.
RingRecovery recover_ring(const SectorSource& reader, uint32_t type, const RingBounds& bounds,
                          const FileTableCopy& table, const ScanOptions& options = {});

struct RecoveredPacket {
  uint8_t channel = 0;
  uint8_t kind = 0;
  uint8_t sub_kind = 0;
  uint32_t stamp = 0;
  uint32_t size = 0;
  const uint8_t* payload = nullptr;  // valid during the call only
  uint32_t block_sector = 0;
  uint32_t offset = 0;  // of its header, from byte 48 of the block
};

// Return false to stop early.
using PacketVisitor = std::function<bool(const RecoveredPacket&)>;

// Hands over the recording's packets in order, the same packets the scan
// counted. Returns false when a block could not be read again as scanned
// (its packets are then left out) or when the visitor stopped.
bool for_each_recovered_packet(const SectorSource& reader, const BlockScan& scan,
                               const Recording& rec, const PacketVisitor& visit);

}  // namespace kov::recovery
