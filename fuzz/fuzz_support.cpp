#include "fuzz/fuzz_support.h"

#include <cstdlib>

#include "card/run_reader.h"
#include "fuzz/card_input.h"
#include "playback/session.h"
#include "state/library_state.h"
#include "tests/memdev/mem_device.h"

namespace kovfuzz {

void begin_run() {
  end_run();
  kovmem::reset();
  kov::reset_library_state_for_load();
}

void set_read_plan(uint8_t flags) {
  kov::set_read_plan((flags & kFlagLiteralReads) ? kov::ReadPlan::kLiteral : kov::ReadPlan::kRuns);
}

void budget_exceeded() {
  static bool fatal = std::getenv("KOVFUZZ_BUDGET_FATAL") != nullptr;
  static uint64_t count = 0;
  if (fatal) {
    std::fprintf(stderr, "run cut off at the device request budget\n");
    std::abort();
  }
  if (++count == 1) std::fprintf(stderr, "note: a run was cut off at the device request budget\n");
}

void end_run() {
  // The state's reset would drop the buffer pointer; release it first.
  kov::playback_deinit();
}

}  // namespace kovfuzz
