#include "fuzz/fuzz_support.h"

#include "playback/session.h"
#include "state/library_state.h"
#include "tests/memdev/mem_device.h"

namespace kovfuzz {

void begin_run() {
  end_run();
  kovmem::reset();
  kov::reset_library_state_for_load();
}

void end_run() {
  // The state's reset would drop the buffer pointer; release it first.
  kov::playback_deinit();
}

}  // namespace kovfuzz
