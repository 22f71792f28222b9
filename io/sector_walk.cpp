#include "io/sector_walk.h"

#include <cstring>

#include "io/sectors.h"
#include "io/sector_io.h"

namespace kov {
namespace {

// First run of a walk: small, because most walks end after a few sectors;
// each further run doubles, up to 1 MiB.
constexpr uint32_t kFirstRunSectors = 8;
constexpr uint32_t kMaxRunSectors = 2048;

ReadPlan g_plan = ReadPlan::kRuns;
uint8_t g_run_buffer[kMaxRunSectors * kSectorBytes];

uint32_t read_one(platform::Device dev, uint64_t sector, uint8_t* out) {
  return read_sectors(dev, sector, out, 1);
}

}  // namespace

void set_read_plan(ReadPlan plan) { g_plan = plan; }
ReadPlan read_plan() { return g_plan; }

SectorWalk begin_walk(platform::Device dev, uint64_t first, uint64_t last, bool downwards) {
  SectorWalk w;
  w.dev = dev;
  w.first = first;
  w.last = last;
  w.downwards = downwards;
  w.next_run = kFirstRunSectors;
  w.literal = g_plan == ReadPlan::kLiteral || !dev || last < first;
  return w;
}

uint32_t walk_read(SectorWalk& w, uint64_t sector, uint8_t* out) {
  if (w.literal || sector < w.first || sector > w.last) return read_one(w.dev, sector, out);
  if (sector >= w.run_lo && sector < w.run_hi) {
    std::memcpy(out, g_run_buffer + (sector - w.run_lo) * kSectorBytes, kSectorBytes);
    return kSectorBytes;
  }
  uint64_t lo, hi;  // the new run, [lo, hi), within [first, last]
  if (w.downwards) {
    hi = sector + 1;
    lo = hi - w.first >= w.next_run ? hi - w.next_run : w.first;
  } else {
    lo = sector;
    hi = w.last - lo + 1 >= w.next_run ? lo + w.next_run : w.last + 1;
  }
  uint32_t count = static_cast<uint32_t>(hi - lo);
  uint32_t want = count * kSectorBytes;
  if (read_sectors(w.dev, lo, g_run_buffer, count) != want) {
    // Not trusted: the rest of the walk reads one sector at a time, so the
    // failing sector fails exactly when that walk would reach it.
    w.literal = true;
    w.run_lo = w.run_hi = 0;
    return read_one(w.dev, sector, out);
  }
  w.run_lo = lo;
  w.run_hi = hi;
  if (w.next_run < kMaxRunSectors) w.next_run *= 2;
  std::memcpy(out, g_run_buffer + (sector - lo) * kSectorBytes, kSectorBytes);
  return kSectorBytes;
}

}  // namespace kov
