// Loading one type's file table into its in-memory catalogue.
#pragma once
#include <cstdint>

#include "api/library_handle.h"

namespace kov {

// KOV_Get_File_Cnt: number of valid records now at the head of the catalogue.
int32_t load_catalogue(LibraryHandle* h, uint8_t type);

}  // namespace kov
