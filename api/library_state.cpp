#include "api/library_state.h"

#include <cstring>
#include <new>

namespace kov {

// The object lives in zero-filled storage: the catalogues cost nothing when
// the library is loaded. The few members whose initialiser is not zero (an
// empty read-ahead region is first 1, last 0) are set by its constructor at
// load, the two values at load just after.
LibraryState g_state;

void reset_library_state_for_load() {
  // Every member is plain data: zero bytes, then the members' own
  // initialisers, as at load.
  ::new (static_cast<void*>(&g_state)) LibraryState();
  g_state.partition_range[0].start = layout::kDefaultERingStart;
  std::memcpy(g_state.pc_folder, kDefaultPcFolder, sizeof kDefaultPcFolder);
}

namespace {
struct StateAtLoad {
  StateAtLoad() {
    g_state.partition_range[0].start = layout::kDefaultERingStart;
    std::memcpy(g_state.pc_folder, kDefaultPcFolder, sizeof kDefaultPcFolder);
  }
} g_state_at_load;
}  // namespace

}  // namespace kov
