// Holes of a sparse image file, for searches that walk down the card and for
// passes that read it from start to end.
//
// A card image is often a sparse file: a 2 TiB image may hold a megabyte of
// data and read as zeros everywhere else. A zero sector holds no record, so a
// search that steps down sector by sector looking for one, or a pass reading
// forward for block headers, can step over a hole at once. POSIX only (lseek with SEEK_DATA and SEEK_HOLE); used by the
// POSIX backend and by the tools, never by the library's logic.
#pragma once
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "io/sector_source.h"

namespace kov {

// The highest sector at or below `sector` of the file open as `fd` that may
// hold a nonzero byte: `sector` itself when it lies (partly) in data or when
// the system cannot tell, kNoDataBelow when only holes lie at and below it.
// The cost grows with the file's data extents near `sector`, not with the
// sectors stepped over: the search looks back in windows that double.
inline uint64_t data_sector_at_or_below(int fd, uint64_t sector) {
  constexpr uint64_t kSector = 512;
  if (sector > (static_cast<uint64_t>(INT64_MAX) - kSector) / kSector) return sector;
  const off_t at = static_cast<off_t>(sector * kSector);
  off_t d = ::lseek(fd, at, SEEK_DATA);
  if (d >= 0 && d < at + static_cast<off_t>(kSector)) return sector;
  if (d < 0 && errno != ENXIO) return sector;  // no hole information here
  // The sector lies in a hole: find the last data byte before it.
  for (uint64_t window = uint64_t{1} << 20;; window *= 2) {
    const off_t lo = static_cast<uint64_t>(at) > window ? at - static_cast<off_t>(window) : 0;
    d = ::lseek(fd, lo, SEEK_DATA);
    if (d < 0 && errno != ENXIO) return sector;
    if (d >= 0 && d < at) {
      // Data in [lo, at): go forward over its extents to the last one.
      for (;;) {
        const off_t h = ::lseek(fd, d, SEEK_HOLE);
        if (h < 0 || h > at) return sector;  // the file changed under us
        const off_t next = ::lseek(fd, h, SEEK_DATA);
        if ((next < 0 && errno != ENXIO) || (next >= 0 && next < h)) return sector;
        if (next < 0 || next >= at) return static_cast<uint64_t>(h - 1) / kSector;
        d = next;
      }
    }
    if (lo == 0) return kNoDataBelow;
    if (window > static_cast<uint64_t>(INT64_MAX) / 2) return sector;
  }
}

// The lowest sector at or above `sector` of the file open as `fd` that may
// hold a nonzero byte or does not lie wholly inside the file: `sector` itself
// when it lies (partly) in data or when the system cannot tell. The sectors
// stepped over all read as zeros; the file's end is never stepped over, so a
// read there fails or comes back short as it would have. One lseek.
inline uint64_t data_sector_at_or_above(int fd, uint64_t sector) {
  constexpr uint64_t kSector = 512;
  if (sector > (static_cast<uint64_t>(INT64_MAX) - kSector) / kSector) return sector;
  const off_t at = static_cast<off_t>(sector * kSector);
  const off_t d = ::lseek(fd, at, SEEK_DATA);
  if (d >= 0) return d > at ? static_cast<uint64_t>(d) / kSector : sector;
  if (errno != ENXIO) return sector;  // no hole information here
  // Only holes from `at` to the file's end (or `at` lies past it).
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size < 0) return sector;
  const uint64_t whole = static_cast<uint64_t>(st.st_size) / kSector;  // sectors wholly inside
  return whole > sector ? whole : sector;
}

}  // namespace kov
