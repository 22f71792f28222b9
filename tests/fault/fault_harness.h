// Device faults, one at a time, in the manner of a crash-test loop: a run is
// repeated with the k-th request of one kind failing (or cut short), for
// k = 1, 2, ... until a run makes fewer than k such requests.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/kov_lib.h"
#include "sim/card_sim.h"
#include "memcard/memory_card.h"
#include "tests/support/read_plan.h"
#include "tests/support/temp_dir.h"
#include "io/sectors.h"

namespace kovfault {

// A card written by the simulator, kept in memory so that each run starts
// from the same bytes.
struct Card {
  std::string name;
  kovmem::Snapshot sectors;
  uint64_t size_sectors = 0;
  std::unique_ptr<kovsim::CardImage> sim;  // the simulator's record of what it wrote
};

// The cards every fault loop runs on: a freshly formatted card, a card with
// files of every type and an open last E file, a wrapped E ring with blocks
// of two chunks, and a card whose table lacks its magic.
std::vector<Card> standard_cards(const kovtest::TempDir& dir);

// Puts the library at its values at load and `card` into drive 1.
void fresh_start(const Card& card);

// A test of the fault loops. Faults are planted by request number, so every
// request must be the one sector the walk asks for: the loops run under the
// literal plan. That runs of sectors give the same outcomes for a failing
// sector is shown by the differential test.
class FaultTest : public ::testing::Test {
 protected:
  kovtest::UnderReadPlan literal_{kov::ReadPlan::kLiteral};
  kovtest::TempDir dir;
};

// One kind of fault: which requests, and what happens to them.
struct FaultKind {
  const char* name;
  kovmem::Op op;
  kovmem::Effect effect;
};
// read returning 0, short read, write returning 0, short write, open failing.
const std::vector<FaultKind>& fault_kinds();

// Runs `run` with the k-th request of `kind` hit, for k = 1, 2, ...; `run`
// arms nothing itself but calls `arm()` at the point from which requests
// count. Stops after the first run in which the fault did not fire. Returns
// the number of fault points tried (runs in which it fired).
// `k` is passed to `run` as well.
using ArmFn = std::function<void()>;
uint64_t for_each_fault_point(const FaultKind& kind,
                              const std::function<void(const ArmFn& arm, uint64_t k)>& run);

// Which request was hit, if any, during the last run.
const kovmem::FaultHit* last_hit();

inline uint64_t sector_of(const kovmem::FaultHit& h) { return h.position / 512; }

// The sector range [first, end) a request covered.
inline bool hit_covers(const kovmem::FaultHit& h, uint64_t first, uint64_t end) {
  const uint64_t s = h.position / 512;
  const uint64_t e = kov::sectors_for_bytes(h.position + h.length);
  return s < end && first < e;
}

// Frees what the library holds and resets it (between runs in one process).
void release_library();

// A zero-terminated copy of a 40-byte name field.
std::string name_of(const char* name40);

}  // namespace kovfault
