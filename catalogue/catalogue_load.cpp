/*
 * load_catalogue touches neither the handle nor any state, returning 0.
 */
#include "catalogue/catalogue_load.h"

namespace kov {
int32_t load_catalogue(LibraryHandle*, uint8_t) { return 0; }
}  // namespace kov
