/*
 * Classifies raw file records from a few bytes, without copying or changing them.
 */
#include "records/file_entry.h"

namespace kov {
using namespace layout;

bool entry_is_valid(const uint8_t* record, uint32_t type) {
  // Tested first because type indexes kTypeLetters below; an out-of-range type never reaches the
  // record.
  if (type >= kRingTypeCount) return false;
  return record[kFeNameOffset] == static_cast<uint8_t>(kTypeLetters[type]) &&
         record[kFeNameOffset + kFeNameUnderscore1] == '_' &&
         record[kFeNameOffset + kFeNameUnderscore2] == '_';
}

bool entry_is_open_file(const uint8_t* record) {
  return load_u16(record + kFeFrameCountOffset) == 0 && load_u32(record + kFeByteCountOffset) == 0 &&
         load_u32(record + kFeStartSectorOffset) != 0;
}

}  // namespace kov
