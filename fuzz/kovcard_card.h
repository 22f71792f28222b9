// What the kovcard fuzz targets share: the fuzzed card (card_input.h) read
// as kovcard reads a card, through KOV_Read on a device handle of its own,
// the ring of a type from the card's own partition table, one run of a
// target over it, the sectors a recording's blocks occupy and what reading
// them may cost.
#pragma once
#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "api/kov_lib.h"
#include "fuzz/card_input.h"
#include "fuzz/fuzz_support.h"
#include "io/sector_source.h"
#include "memcard/memory_card.h"
#include "memcard/read_plan.h"
#include "records/card_records.h"
#include "records/layout.h"
#include "tools/kovcard/listing.h"
#include "tools/kovcard/recording.h"

namespace kovfuzz {

// The sectors of drive 1 through the library, as kovcard's CardSession
// reads them.
struct DeviceReader {
  KOV_HANDLE h = nullptr;
  KOV_DEVICE dev = nullptr;

  kov::SectorSource source() {
    kov::SectorSource s;
    s.context = this;
    s.read = [](void* c, uint64_t first, void* buffer, uint32_t count) -> uint32_t {
      const DeviceReader& r = *static_cast<DeviceReader*>(c);
      return KOV_Read(r.h, r.dev, static_cast<uint32_t>(first), static_cast<uint32_t>(first >> 32),
                      buffer, count);
    };
    return s;
  }
};

// The partition table as the card holds it (all zeros when it cannot be
// read): kovcard takes the rings from it whatever they say.
inline kov::PartitionTable card_partitions(const kov::SectorSource& read) {
  uint8_t sector[kov::layout::kSectorBytes] = {};
  if (kov::read_sectors(read, kov::layout::kPartitionTableSector, sector, 1) !=
      kov::layout::kSectorBytes)
    return {};
  return kov::parse_partition_table(sector);
}

// What a kovcard target's run reads: the fuzzed card's header, whether a
// device fault is armed (the reads may then disagree with the card), the
// card's partition table, and the listing input of type `choice` & 3 (the
// sector source, the type, its ring from the table and the card's size).
struct KovcardRun {
  CardHeader hdr;
  bool faulty = false;
  KOV_HANDLE h = nullptr;
  KOV_DEVICE dev = nullptr;
  kov::SectorSource read;
  kov::PartitionTable table;
  kovcard::ListingInput listing;
};

// One run of a kovcard target over the card `data` describes, in drive 1:
// under the read plan and with the fault its header asks for, on a device
// handle of the run's own. `body` reads the card; afterwards the device is
// closed, and the run must have written nothing and left no handle open.
// A card whose drive does not open is no run.
template <typename Body>
void run_kovcard(const uint8_t* data, size_t size, KOV_HANDLE h, Body&& body) {
  KovcardRun run;
  run.hdr = build_card(data, size);
  const kovmem::UnderReadPlan plan(read_plan_of(run.hdr.flags));
  kovmem::Fault fault;
  run.faulty = fault_from_header(run.hdr, &fault);
  if (run.faulty) kovmem::arm_fault(fault);
  run.h = h;
  run.dev = KOV_Open(h, 1);
  if (!run.dev) return;
  DeviceReader reader{h, run.dev};
  run.read = reader.source();
  run.table = card_partitions(run.read);
  run.listing.read = run.read;
  run.listing.type = run.hdr.choice & 3;
  run.listing.ring = run.table.range[run.listing.type];
  run.listing.image_sectors = kovmem::size_sectors(1);
  body(run);
  KOV_Close(h, run.dev);
  KOVFUZZ_CHECK(kovmem::counters().writes == 0);
  KOVFUZZ_CHECK(kovmem::open_handles() == 0);
}

// The sectors the blocks occupy as their headers tell (header and
// data_size, within the ring), each sector counted once however many
// blocks claim it. Worked out here from the headers alone, not from the
// reader's own plan of what to read.
inline uint64_t occupied_sectors(const std::vector<kovcard::BlockRef>& blocks, kov::SectorRange ring) {
  std::vector<std::pair<uint64_t, uint64_t>> spans;  // [first, end)
  for (const kovcard::BlockRef& b : blocks) {
    if (b.sector < ring.start || b.sector > ring.end) continue;
    const uint64_t claimed =
        kov::layout::sectors_for_bytes(uint64_t{kov::layout::kBlockHeaderBytes} + b.header.data_size);
    spans.push_back({b.sector, b.sector + std::min<uint64_t>(claimed, uint64_t{ring.end} - b.sector + 1)});
  }
  std::sort(spans.begin(), spans.end());
  uint64_t total = 0, end = 0;
  for (const auto& [from, to] : spans) {
    if (to > std::max(from, end)) total += to - std::max(from, end);
    end = std::max(end, to);
  }
  return total;
}

// What reading a recording's packets may cost: every sector its blocks
// occupy read at most twice (once ahead, once again by the request that
// finds where a block's data was cut), and a first request per block.
inline uint64_t read_allowance_bytes(const std::vector<kovcard::BlockRef>& blocks, kov::SectorRange ring) {
  constexpr uint64_t kFirstRequestSectors = 16;
  return (2 * occupied_sectors(blocks, ring) + kFirstRequestSectors * blocks.size()) *
         kov::layout::kSectorBytes;
}

}  // namespace kovfuzz
