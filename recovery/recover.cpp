#include "recovery/recover.h"

#include <algorithm>

#include "logic/stream/block_cursor.h"
#include "records/bytes.h"
#include "records/layout.h"
#include "recovery/extent_stream.h"

namespace kov::recovery {
using namespace layout;

namespace {

// A block is read again from its header sector on, in requests of at least
// 64 sectors, as its packets need them.
constexpr SourceLoadRules kRecoveryLoads{.cut_at_later_header = false, .read_on = true,
                                         .read_on_sectors = 64};

// The file table is read in two requests of 5000 sectors.
constexpr uint32_t kTableRequestSectors = 5000;

// How recovery hands over a block's packets: the pass's test, the whole
// packet inside the area's limit, and the payload read.
constexpr PacketRules kRecoveredPackets{
    .test = kRecoveryPacketTest, .payload = true, .within_extent = true};

}  // namespace

FileTableCopy read_file_table(const SectorSource& reader, uint32_t type) {
  FileTableCopy t;
  t.entries.resize(kFileTableSlots);
  t.present.assign(kFileTableSlots, false);
  std::vector<uint8_t> buf(uint64_t{kTableRequestSectors} * kSectorBytes);
  for (uint32_t first = 0; first < kFileTableSlots; first += kTableRequestSectors) {
    uint32_t got = whole_sectors(read_sectors(reader, file_table_first_sector(type) + first,
                                              buf.data(), kTableRequestSectors));
    for (uint32_t i = 0; i < got; ++i) {
      std::copy_n(buf.data() + uint64_t{i} * kSectorBytes, kFileEntryBytes,
                  t.entries[first + i].bytes);
      t.present[first + i] = true;
    }
  }
  return t;
}

bool read_partition_table(const SectorSource& reader, PartitionTable* out) {
  uint8_t sector[kSectorBytes];
  if (read_sectors(reader, kPartitionTableSector, sector, 1) < kSectorBytes) return false;
  *out = parse_partition_table(sector);
  return has_partition_magic(*out);
}

RingBounds ring_bounds(const PartitionTable& table, uint32_t type) {
  RingBounds b;
  if (type >= kRingTypeCount) return b;
  b.start = table.range[type].start;
  b.end = table.range[type].end;
  return b;
}

namespace {

// The recordings of the pass, named after the table's entries.
void name_recordings(RingRecovery& rec, const FileTableCopy& table) {
  rec.file_table_read = std::find(table.present.begin(), table.present.end(), true) !=
                        table.present.end();
  rec.recordings = group_recordings(rec.type, rec.scan, [&](uint32_t slot) -> const FileEntry* {
    if (slot >= table.present.size() || slot >= table.entries.size() || !table.present[slot])
      return nullptr;
    return &table.entries[slot];
  });
}

}  // namespace

RingRecovery recover_ring(const SectorSource& reader, uint32_t type, const RingBounds& bounds,
                          const ScanOptions& options) {
  RingRecovery rec;
  rec.type = type;
  if (type >= kRingTypeCount) return rec;
  rec.scan = scan_blocks(reader, bounds, options);
  name_recordings(rec, read_file_table(reader, type));
  return rec;
}

RingRecovery recover_ring(const SectorSource& reader, uint32_t type, const RingBounds& bounds,
                          const FileTableCopy& table, const ScanOptions& options) {
  RingRecovery rec;
  rec.type = type;
  if (type >= kRingTypeCount) return rec;
  rec.scan = scan_blocks(reader, bounds, options);
  name_recordings(rec, table);
  return rec;
}

bool for_each_recovered_packet(const SectorSource& reader, const BlockScan& scan,
                               const Recording& rec, const PacketVisitor& visit) {
  // No block yields more than the block-image buffer holds, header included.
  const uint32_t max_sectors = kBlockImageBytes / kSectorBytes;
  // The packets area as the scan walked it: cut where a later block's
  // header stands (b.sectors), so no sector is read for two blocks.
  auto limit_of = [](const FoundBlock& b) {
    return static_cast<uint32_t>(std::min<uint64_t>(
        packet_area_limit(b.data_size), uint64_t{b.sectors} * kSectorBytes - kBlockHeaderBytes));
  };
  auto want_of = [&](const FoundBlock& b) {
    return static_cast<uint32_t>(std::min<uint64_t>(
        std::min<uint64_t>(block_extent_sectors(limit_of(b)), b.sectors), max_sectors));
  };
  // The recording's blocks in order, read as a stream where they lie one
  // behind the other.
  std::vector<Extent> extents;
  for (size_t bi : rec.blocks) {
    if (bi >= scan.blocks.size()) break;
    extents.push_back({scan.blocks[bi].sector, want_of(scan.blocks[bi])});
  }
  ExtentStream stream(reader, extents);
  // One image for every block, grown to the largest read.
  std::vector<uint8_t> image;
  bool all = true;
  for (size_t k = 0; k < rec.blocks.size(); ++k) {
    const size_t bi = rec.blocks[k];
    if (bi >= scan.blocks.size()) return false;
    const FoundBlock& b = scan.blocks[bi];
    const SectorSource in = stream.source(k);
    const uint32_t limit = limit_of(b);
    // The block cursor loads the block's header sector and reads on as the
    // packets need it. A block read on its own costs only what its packets
    // used; where the stream serves it, its window has read ahead over the
    // run's extents, never past them.
    BlockCursor c;
    BlockHeader h;
    h.magic = b.magic();
    h.own_sector = b.sector;
    h.next = b.next;
    h.data_size = b.data_size;
    const SourceLoad load = load_block_from(c, in, b.sector, h, want_of(b), image, kRecoveryLoads);
    // The header must still be the one the scan found.
    if (!load.loaded || !is_block_header_at(image.data(), b.sector, scan.bounds) ||
        load_u32(image.data() + kBhDataSizeOffset) != b.data_size ||
        load_u32(image.data() + kBhMagicOffset) != b.magic()) {
      all = false;
      continue;
    }
    // The packets are taken under the acceptance every reader of a block
    // shares, with recovery's rules as its options (the ranges checked, the
    // whole packet inside data_size and inside the block's extent, the
    // payload read). The extent is the area's limit in whole sectors: past
    // the limit only bytes past data_size would lie in it.
    uint32_t taken = 0;
    PacketStop stop;
    while (taken < b.packets && c.loaded && packet_may_follow(c.offset, limit, b.data_size, &stop)) {
      PacketHeader p;
      if (packet_reading_on(c, in, image, kRecoveredPackets, &p) != PacketVerdict::kTaken) break;
      RecoveredPacket out;
      out.channel = p.channel;
      out.kind = p.kind;
      out.sub_kind = p.sub_kind;
      out.stamp = p.stamp;
      out.size = p.size;
      out.payload = image.data() + payload_at(c);
      out.block_sector = b.sector;
      out.offset = c.offset;
      if (!visit(out)) return false;
      ++taken;
      step_past(c, p);
    }
    if (taken != b.packets) all = false;
  }
  return all;
}

}  // namespace kov::recovery
