// Single-sector reads along a walk, served from runs of sectors.
//
// The card's readers walk sectors one at a time: the index scan and the
// catalogue load upwards, the lookup by name and the backward search
// downwards, the oldest-block look-ahead upwards. A card reader pays about a
// millisecond for every request however small, so the walk asks the device
// for growing runs of sectors in its direction and serves its single-sector
// reads from them. The answer to every read is the byte count the one-sector
// read would have given: a run that fails or comes back short is not trusted,
// and from then on that walk reads sector by sector, so every failure ends the
// walk exactly where reading one sector at a time would have ended it.
//
// One walk at a time: the runs share one static buffer, and the library makes
// one call at a time.
#pragma once
#include <cstdint>

#include "io/platform.h"

namespace kov {

enum class ReadPlan : uint8_t {
  kRuns,     // growing runs of sectors in the walk's direction (the default)
  kLiteral,  // one request per sector, as the walk asks
};
void set_read_plan(ReadPlan plan);
ReadPlan read_plan();

struct SectorWalk {
  platform::Device dev = nullptr;
  bool downwards = false;
  // The walk never reads outside [first, last] (both included): the region
  // it may cover, e.g. an index area or a ring partition.
  uint64_t first = 0;
  uint64_t last = 0;
  // Buffered run: sectors [run_lo, run_hi).
  uint64_t run_lo = 0;
  uint64_t run_hi = 0;
  uint32_t next_run = 0;  // sectors of the next run
  bool literal = false;   // a run failed, or the plan is literal
};

SectorWalk begin_walk(platform::Device dev, uint64_t first, uint64_t last, bool downwards);

// Reads sector `sector` into out (512 bytes); returns the bytes delivered, as
// a one-sector read would. A sector outside [first, last] is read alone.
uint32_t walk_read(SectorWalk& walk, uint64_t sector, uint8_t* out);

}  // namespace kov
