// Reading one file-table slot from the card.
#pragma once
#include <cstdint>

#include "io/sector_walk.h"
#include "io/platform.h"

namespace kov {

// Reads sector file_table_first_sector(type) + slot into a 512-byte buffer
// and, when the read delivers any bytes, copies its first `length` bytes
// (at most 388) to `dest`. A failed read leaves `dest` untouched.
// type 0..4, slot 0..9999.
bool read_file_slot(platform::Device dev, uint32_t type, uint32_t slot, uint8_t* dest,
                    uint32_t length);

// A walk over a type's table, upwards (catalogue loads) or downwards (the
// lookup by name), whose slot reads are served from runs of sectors.
SectorWalk begin_table_walk(platform::Device dev, uint32_t type, bool downwards);
// read_file_slot through a walk begun by begin_table_walk for the same type.
bool read_file_slot(SectorWalk& walk, uint32_t type, uint32_t slot, uint8_t* dest,
                    uint32_t length);

}  // namespace kov
