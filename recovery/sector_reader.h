// Where the recovery reads its sectors from. The recovery never opens a
// drive itself and keeps no state between calls: the caller hands it a
// reader, which kovcard feeds from KOV_Read of libkov.so and tests feed from
// an image file.
#pragma once
#include <cstdint>

namespace kov::recovery {

struct SectorReader {
  void* context = nullptr;
  // Reads `count` 512-byte sectors starting at `sector` into `buffer`
  // (count x 512 bytes). Returns the number of whole sectors delivered: 0 on
  // failure, fewer than asked at the end of the device.
  uint32_t (*read)(void* context, uint64_t sector, uint32_t count, void* buffer) = nullptr;
};

inline uint32_t read_sectors(const SectorReader& r, uint64_t sector, uint32_t count, void* buffer) {
  if (r.read == nullptr || count == 0) return 0;
  uint32_t got = r.read(r.context, sector, count, buffer);
  return got > count ? count : got;
}

}  // namespace kov::recovery
