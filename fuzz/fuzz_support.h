// What every fuzz target shares: a check that stops the run with a message
// (so a broken rule shows as a crash with its input), the fresh start of
// each run, and the input files a replay or comparison reads.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "api/kov_lib.h"
#include "io/sector_walk.h"

#define KOVFUZZ_CHECK(cond)                                                       \
  do {                                                                            \
    if (!(cond)) {                                                                \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                               \
    }                                                                             \
  } while (0)

namespace kovfuzz {

// Forgets every card and fault and puts the library at its values at load.
void begin_run();
// Releases what a run may have left (the playback buffer and device).
void end_run();

// The read plan the header's flags ask for (card_input.h, bit 4); a target
// holds it for its run with a kovmem::UnderReadPlan (memcard/read_plan.h).
kov::ReadPlan read_plan_of(uint8_t flags);

// Device requests, and bytes asked for, one run may make. A run that needs
// more is cut off (the
// in-memory card throws out of the library's call): it counts as a finding
// only when KOVFUZZ_BUDGET_FATAL is set in the environment, because a card
// whose partition table names billions of sectors makes the searches read
// for as long as the partition is (a known, reported behaviour), and the
// fuzzer would otherwise stop at it again and again.
inline constexpr uint64_t kRequestBudget = 3000000;
inline constexpr uint64_t kByteBudget = uint64_t{2} << 30;
void budget_exceeded();

// One run of a target over the library: a fresh start, a handle, the device
// request budget armed around `road`, and everything released after it.
// Returns 0, as LLVMFuzzerTestOneInput does.
using Road = void (*)(const uint8_t* data, size_t size, KOV_HANDLE h);
int run_target(const uint8_t* data, size_t size, Road road);

// Appends `path` to `files` when it is a file, or every file under it (dot
// names skipped) when it is a folder; names that do not exist add nothing.
void collect_inputs(const std::string& path, std::vector<std::string>& files);

}  // namespace kovfuzz
