// Sectors a program supplies: a read function and its context. Recovery
// reads the card through one, kovcard hands every kind of card image to the
// library and to recovery as one, tests feed one from an image file.
//
// Same unit and argument order as the library's own sector access
// (io/sector_io.h) and KOV_Read: a 64-bit sector number, the buffer, a
// count of 512-byte sectors; the result is the number of bytes delivered
// (0 on failure, fewer than asked at the end of the source).
#pragma once
#include <cstdint>

namespace kov {

using ReadSectorsFn = uint32_t (*)(void* context, uint64_t first_sector, void* buffer,
                                   uint32_t count);

// The highest sector at or below `sector` that may hold a nonzero byte (a
// sparse image's holes read as zeros), or kNoDataBelow; a source that cannot
// tell returns `sector`.
using DataBelowFn = uint64_t (*)(void* context, uint64_t sector);
inline constexpr uint64_t kNoDataBelow = UINT64_MAX;

// The lowest sector at or above `sector` that may hold a nonzero byte or
// cannot be read as zeros (the end of the source is never stepped over): the
// sectors in between are holes. A source that cannot tell returns `sector`.
using DataAboveFn = uint64_t (*)(void* context, uint64_t sector);

struct SectorSource {
  void* context = nullptr;
  ReadSectorsFn read = nullptr;
  DataBelowFn data_below = nullptr;  // may be null: no holes known
  DataAboveFn data_above = nullptr;  // may be null: no holes known
};

// What `s` knows of holes at and below `sector`; `sector` when it knows none.
inline uint64_t data_at_or_below(const SectorSource& s, uint64_t sector) {
  return s.data_below ? s.data_below(s.context, sector) : sector;
}

// What `s` knows of holes at and above `sector`; `sector` when it knows none
// (an answer below `sector` is taken as none).
inline uint64_t data_at_or_above(const SectorSource& s, uint64_t sector) {
  if (!s.data_above) return sector;
  const uint64_t d = s.data_above(s.context, sector);
  return d > sector ? d : sector;
}

inline constexpr uint32_t kSourceSectorBytes = 512;

// A count of 8,388,608 or more would overflow the 32-bit byte result: such a
// read transfers nothing, as in the library. A source that claims more bytes
// than asked is held to the request.
inline uint32_t read_sectors(const SectorSource& s, uint64_t first_sector, void* buffer,
                             uint32_t count) {
  if (s.read == nullptr || count == 0 || count >= (1u << 23)) return 0;
  const uint32_t want = count * kSourceSectorBytes;
  const uint32_t got = s.read(s.context, first_sector, buffer, count);
  return got > want ? want : got;
}

// The whole sectors among `bytes` delivered.
inline uint32_t whole_sectors(uint32_t bytes) { return bytes / kSourceSectorBytes; }

}  // namespace kov
