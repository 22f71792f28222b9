#include "logic/catalogue/presence.h"

#include "api/library_state.h"

namespace kov {

void recompute_type_present() {
  for (uint32_t t = 0; t < layout::kRingTypeCount; ++t)
    g_state.type_present[t] =
        g_state.catalogue[t][0].bytes[layout::kFeNameOffset] == static_cast<uint8_t>(layout::kTypeLetters[t]) ? 1 : 0;
}

}  // namespace kov
