#include "card/discovery.h"

namespace kov {
bool identify_drive(uint8_t, uint8_t*) { return false; }
int32_t check_kov_device(LibraryHandle*, uint8_t*, uint8_t*) { return 0; }
int32_t check_version(uint8_t*) { return 1; }
void forget_card_state() {}
}  // namespace kov
