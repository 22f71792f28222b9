#include "tests/support/library_at_load.h"

#include "api/library_state.h"

namespace kovtest {

void put_library_at_load() {
  kov::playback_deinit();  // the state's reset would drop the buffer pointer
  kov::reset_library_state_for_load();
}

}  // namespace kovtest
