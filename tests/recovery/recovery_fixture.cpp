/*
 * Shared steps for tests that format a simulated card image, recover one record type from it, and
 * compare the result with what was written. Recovery reads through a logging source that can fail
 * chosen sectors, so a test can check both the recordings found and the order of the requests. The
 * expected side is built from the simulator's own list of written files, in the same packet form
 * as the recovered side, so the two can be compared.
 */
#include "recovery_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "api/kov_lib.h"
#include "records/layout.h"

namespace kovtest {
using namespace kov::layout;

kovsim::CardOptions small_rings() {
  kovsim::CardOptions o;
  o.ring_start = {550000, 560000, 570000, 580000};
  o.ring_end = {553999, 564999, 575999, 589999};
  return o;
}

// Drive 1 stays mapped to the image only for the length of the format. A failed ASSERT_ leaves
// this function alone, so the caller still runs on.
void library_format(const std::string& image) {
  ASSERT_EQ(kov_map_drive(1, image.c_str()), 1);
  KOV_HANDLE h = KOV_Create();
  ASSERT_NE(h, nullptr);
  uint8_t drive = 0;
  uint8_t version[KOV_VERSION_RECORD_BYTES] = {};
  KOV_Check_Kov_Device(h, &drive, version);  // reports the card's drive in `drive`
  ASSERT_EQ(drive, 1);
  ASSERT_EQ(KOV_Format(h), 1);
  KOV_Delete(h);
  kov_map_drive(1, nullptr);
}

void format_card(kovsim::CardImage& card) { library_format(card.path()); }

kov::SectorSource LoggingReader::reader() {
  kov::SectorSource r;
  r.context = this;
  r.read = [](void* ctx, uint64_t sector, void* buffer, uint32_t count) -> uint32_t {
    auto* self = static_cast<LoggingReader*>(ctx);
    self->requests.push_back({sector, count});
    // The first failing sector at or after the start decides: with 1350 bad, 64 sectors from 1300
    // fail, while 64 from 1286 end at 1349 and succeed. The request is logged before this, so
    // failed ones count too.
    auto bad = self->failing.lower_bound(sector);
    if (bad != self->failing.end() && *bad < sector + count) return 0;
    return kov::read_sectors(self->image.reader(), sector, buffer, count);
  };
  return r;
}

Recovered recover(const std::string& image, uint32_t type, const std::set<uint64_t>& failing) {
  LoggingReader log(image);
  log.failing = failing;
  EXPECT_TRUE(log.image.is_open());
  kov::SectorSource reader = log.reader();
  kov::PartitionTable table;
  EXPECT_TRUE(kov::recovery::read_partition_table(reader, &table));
  Recovered r;
  r.ring = kov::recovery::recover_ring(reader, type, kov::recovery::ring_bounds(table, type));
  r.requests = log.requests;
  return r;
}

// Requests must follow on without gap, overlap or retry, each full-sized but the last. For sectors
// 550000 to 553999 and a request of 2048, that is 2048 and then 1952. Reads of the partition table
// and the file table may fall anywhere between.
void expect_single_pass(const Recovered& r, uint32_t type, uint32_t request) {
  const kov::recovery::RingBounds& b = r.ring.scan.bounds;
  const uint64_t table = file_table_first_sector(type);
  uint64_t pos = b.start;
  for (const auto& q : r.requests) {
    if (q.sector == kPartitionTableSector && q.count == 1) continue;
    if (q.sector >= table && q.sector + q.count <= table + kFileTableSlots) continue;
    EXPECT_EQ(q.sector, pos) << "request out of order";
    EXPECT_LE(q.sector + q.count, uint64_t{b.end} + 1) << "request past the partition";
    const uint64_t left = uint64_t{b.end} + 1 - q.sector;
    EXPECT_EQ(q.count, std::min<uint64_t>(request, left));
    pos = q.sector + q.count;
  }
  // Catches a scan that stopped early or never began, which the loop alone would pass.
  EXPECT_EQ(pos, uint64_t{b.end} + 1);
}

std::vector<Packet> recovered_packets(const std::string& image, const Recovered& r,
                                      const kov::recovery::Recording& rec) {
  kov::recovery::ImageReader file(image);
  std::vector<Packet> out;
  bool all = kov::recovery::for_each_recovered_packet(
      file.reader(), r.ring.scan, rec, [&](const kov::recovery::RecoveredPacket& p) {
        out.push_back({p.channel, p.kind, p.sub_kind, p.stamp,
                       std::vector<uint8_t>(p.payload, p.payload + p.size)});
        return true;
      });
  EXPECT_TRUE(all) << rec.name;
  return out;
}

std::vector<Expected> expected_files(const kovsim::CardImage& card, uint32_t type,
                                     bool formatted) {
  const uint32_t ring_start = card.options().ring_start[type];
  std::vector<Expected> out;
  for (const kovsim::WrittenFile& f : card.files(type)) {
    Expected e{&f, {}, {}, true};
    for (const kovsim::WrittenBlock& b : f.blocks) {
      // A format costs the block at the ring's first sector, even if no later block overwrote it.
      bool lost = b.overwritten || (formatted && b.sector == ring_start);
      if (lost) {
        e.all_blocks = false;
        continue;
      }
      e.sectors.push_back(b.sector);
      for (const kovsim::WrittenPacket& p : b.packets) {
        std::vector<uint8_t> payload = p.payload;
        if (payload.empty()) payload.assign(p.size, 0);  // zero_payload files
        e.packets.push_back({p.channel, p.kind, p.sub_kind, p.stamp, payload});
      }
    }
    // A file that lost every block is still listed, with no sectors or packets.
    out.push_back(std::move(e));
  }
  return out;
}

// The result points into `r`, so it must not outlive it; null if no recording matches both values.
const kov::recovery::Recording* find_recording(const Recovered& r, uint32_t file_no,
                                               uint32_t magic) {
  for (const auto& rec : r.ring.recordings)
    if (rec.file_no == file_no && rec.magic == magic) return &rec;
  return nullptr;
}

}  // namespace kovtest
