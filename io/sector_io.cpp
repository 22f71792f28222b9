#include "io/sector_io.h"

#include "io/sectors.h"

namespace kov {

platform::Device open_card_drive(uint8_t drive) { return platform::open_drive(drive); }

void close_card_drive(platform::Device dev) {
  if (dev) platform::close_drive(dev);
}

uint32_t read_sectors64(platform::Device dev, uint64_t sector, void* buffer, uint32_t count) {
  if (!dev || count >= kMaxTransferSectors) return 0;
  uint64_t position = sector * kSectorBytes;  // sector < 2^64 / 512 in practice
  return platform::read_at(dev, position, buffer, count * kSectorBytes);
}

uint32_t write_sectors64(platform::Device dev, uint64_t sector, const void* buffer, uint32_t count) {
  if (!dev || count >= kMaxTransferSectors) return 0;
  uint64_t position = sector * kSectorBytes;
  return platform::write_at(dev, position, buffer, count * kSectorBytes);
}

}  // namespace kov
