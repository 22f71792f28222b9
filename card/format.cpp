#include "card/format.h"

namespace kov {
int32_t format_card() { return 0; }
}  // namespace kov
