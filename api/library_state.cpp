#include "api/library_state.h"

#include <cstring>

namespace kov {

// Every initialiser of the state's members is zero, so the object is
// constant-initialised into zero-filled storage: the catalogues cost nothing
// when the library is loaded. The two values at load are set just after.
LibraryState g_state;

void reset_library_state_for_load() {
  // Every member is plain data whose zero bytes are its value at load.
  std::memset(static_cast<void*>(&g_state), 0, sizeof g_state);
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
