// Finding the card among physical drives 1..9, identifying it by its
// signature sector, and noticing when it is gone.
#pragma once
#include <cstdint>

#include "api/library_handle.h"

namespace kov {

// Identification of one drive; fills g_state.version_record on success and
// hands it to `version` as check_version does.
bool identify_drive(uint8_t drive, uint8_t* version);

// KOV_Check_Kov_Device: always 0; the outcome is in *drive.
int32_t check_kov_device(LibraryHandle* h, uint8_t* drive, uint8_t* version);

// _KOV_Check_Version@8: 44 zero bytes, then the version record if a card is known.
int32_t check_version(uint8_t* version);

}  // namespace kov
