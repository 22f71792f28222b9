#include "card/discovery.h"

#include <cstring>

#include "state/library_state.h"

namespace kov {

bool identify_drive(uint8_t, uint8_t*) { return false; }
int32_t check_kov_device(LibraryHandle*, uint8_t*, uint8_t*) { return 0; }

// The record is handed out only while a card is known.
int32_t check_version(uint8_t* version) {
  std::memset(version, 0, layout::kVersionRecordBytes);
  if (g_state.card_drive != 0) std::memcpy(version, g_state.version_record, layout::kVersionRecordBytes);
  return 1;
}

}  // namespace kov
