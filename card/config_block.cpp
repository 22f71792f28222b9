/*
 * set_config ignores both arguments, stores nothing and returns 0.
 */
#include "card/config_block.h"

namespace kov {
int32_t set_config(const char*, uint32_t) { return 0; }
}  // namespace kov
