/*
 * Passes card access on to the platform backend, turning away null devices and counts too large
 * for a 32-bit byte length, and numbers the write requests.
 */
#include "io/sector_io.h"

#include "io/sectors.h"

namespace kov {

platform::Device open_card_drive(uint8_t drive) { return platform::open_drive(drive); }

void close_card_drive(platform::Device dev) {
  if (dev) platform::close_drive(dev);
}

uint32_t read_sectors(platform::Device dev, uint64_t first_sector, void* buffer, uint32_t count) {
  if (!dev || count >= kMaxTransferSectors) return 0;
  return platform::read_sectors(dev, first_sector, buffer, count);
}

namespace {
uint32_t g_writes = 0;
}  // namespace

uint32_t sector_writes() { return g_writes; }

uint32_t write_sectors(platform::Device dev, uint64_t first_sector, const void* buffer,
                       uint32_t count) {
  // Counted before the checks, so a refused or failed write also moves the number.
  ++g_writes;
  if (!dev || count >= kMaxTransferSectors) return 0;
  return platform::write_sectors(dev, first_sector, buffer, count);
}

}  // namespace kov
