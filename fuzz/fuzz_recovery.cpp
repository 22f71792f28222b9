// Recovery's pass over a ring and its grouping into recordings, on a ring of
// arbitrary sectors, then every recording's packets handed over again as
// recover writes them. Whatever the sectors hold: every block lands in at
// most one recording, the packets handed over are the ones the pass
// counted, and no recording yields more payload than the sectors its blocks
// occupy.
//
// Input: request:u8 sectors...  (the ring, 512 bytes a sector, the last one
// padded with zeros; at most 2048 sectors; request picks the pass's request
// size, 1..64 sectors).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "records/layout.h"
#include "recovery/recover.h"

namespace {

using namespace kov;
using namespace kov::layout;

constexpr uint32_t kRingStart = 550000;
constexpr size_t kMaxSectors = 2048;

struct Ring {
  std::vector<uint8_t> bytes;
  uint64_t sectors = 0;
};

uint32_t read_ring(void* context, uint64_t first, void* buffer, uint32_t count) {
  const Ring& r = *static_cast<Ring*>(context);
  if (first < kRingStart || first - kRingStart >= r.sectors) return 0;
  const uint64_t n = std::min<uint64_t>(count, r.sectors - (first - kRingStart));
  std::memcpy(buffer, r.bytes.data() + (first - kRingStart) * kSectorBytes, n * kSectorBytes);
  return static_cast<uint32_t>(n * kSectorBytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 + kSectorBytes) return 0;
  Ring ring;
  ring.sectors = std::min<uint64_t>(sectors_for_bytes(size - 1), kMaxSectors);
  ring.bytes.assign(ring.sectors * kSectorBytes, 0);
  std::memcpy(ring.bytes.data(), data + 1, std::min<size_t>(size - 1, ring.bytes.size()));
  SectorSource source;
  source.context = &ring;
  source.read = read_ring;
  const recovery::RingBounds bounds{kRingStart, static_cast<uint32_t>(kRingStart + ring.sectors - 1)};
  recovery::ScanOptions options;
  options.request_sectors = 1u + data[0] % 64u;

  const recovery::BlockScan scan = recovery::scan_blocks(source, bounds, options);
  KOVFUZZ_CHECK(scan.sectors_read + scan.sectors_unreadable == bounds.sectors());
  uint64_t block_sectors = 0;
  for (size_t i = 0; i < scan.blocks.size(); ++i) {
    const recovery::FoundBlock& b = scan.blocks[i];
    KOVFUZZ_CHECK(bounds.contains(b.sector) && b.sectors >= 1);
    KOVFUZZ_CHECK(i == 0 || scan.blocks[i - 1].sector + uint64_t{scan.blocks[i - 1].sectors} <= b.sector ||
                  scan.blocks[i - 1].stop == recovery::PacketStop::kUnreadable);
    block_sectors += b.sectors;
  }
  const std::vector<recovery::Recording> recs = recovery::group_recordings(0, scan, nullptr);
  std::vector<bool> taken(scan.blocks.size(), false);
  for (const recovery::Recording& r : recs) {
    uint64_t sectors = 0;
    for (uint32_t bi : r.blocks) {
      KOVFUZZ_CHECK(bi < scan.blocks.size() && !taken[bi]);
      taken[bi] = true;
      sectors += scan.blocks[bi].sectors;
    }
    uint64_t packets = 0, payload = 0;
    const bool all = recovery::for_each_recovered_packet(
        source, scan, r, [&](const recovery::RecoveredPacket& p) {
      ++packets;
      payload += p.size;
      return true;
    });
    KOVFUZZ_CHECK(!all || packets == r.packets);
    KOVFUZZ_CHECK(payload == 0 || payload <= sectors * kSectorBytes);
    KOVFUZZ_CHECK(!all || payload == r.payload_bytes);
    // The counts by channel and kind add up to the blocks' own counts.
    uint64_t counted = 0;
    for (const recovery::PacketCount& c : r.counts) counted += c.packets;
    KOVFUZZ_CHECK(counted == r.packets);
  }
  return 0;
}
