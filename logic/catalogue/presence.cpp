#include "logic/catalogue/presence.h"

#include "records/layout.h"

namespace kov {

// Refreshes all four flags from memory, whichever type was loaded, by entry 0's first name byte.
void recompute_type_present(Catalogues& cats) {
  for (uint32_t t = 0; t < layout::kRingTypeCount; ++t)
    cats.type_present[t] =
        cats.catalogue[t][0].bytes[layout::kFeNameOffset] == static_cast<uint8_t>(layout::kTypeLetters[t]) ? 1 : 0;
}

}  // namespace kov
