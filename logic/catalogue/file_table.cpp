/*
 * Fetches file-table records by slot, one sector per slot, either straight from the device or
 * through a walk that batches neighbouring sectors.
 */
#include "logic/catalogue/file_table.h"

#include <cstring>

#include "records/layout.h"
#include "io/sector_io.h"

namespace kov {
using namespace layout;

bool read_file_slot(platform::Device dev, uint32_t type, uint32_t slot, uint8_t* dest,
                    uint32_t length) {
  if (type >= kTypeCount || slot >= kFileTableSlots || length > kFileEntryBytes) return false;
  uint8_t sector[kSectorBytes] = {};
  // Only zero bytes delivered counts as failure; after a short read the missing tail stays zero
  // from the buffer's initialisation.
  if (read_sectors(dev, file_table_first_sector(type) + slot, sector, 1) == 0) return false;
  std::memcpy(dest, sector, length);
  return true;
}


SectorWalk begin_table_walk(platform::Device dev, uint32_t type, bool downwards) {
  // A type outside the table borrows type 0's region; read_file_slot rejects that type before
  // reading.
  const uint32_t base = file_table_first_sector(type < kTypeCount ? type : 0);
  return begin_walk(dev, base, base + kFileTableSlots - 1, downwards);
}

bool read_file_slot(SectorWalk& walk, uint32_t type, uint32_t slot, uint8_t* dest,
                    uint32_t length) {
  if (type >= kTypeCount || slot >= kFileTableSlots || length > kFileEntryBytes) return false;
  uint8_t sector[kSectorBytes] = {};
  if (walk_read(walk, file_table_first_sector(type) + slot, sector) == 0) return false;
  std::memcpy(dest, sector, length);
  return true;
}

}  // namespace kov
