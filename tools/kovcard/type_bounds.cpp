/*
 * Asks the library for the bounds of each ring type through a second handle, then reads the newest
 * block's header for the wrap flag. When the device does not open, only the file counts are filled
 * in.
 */
#include "tools/kovcard/type_bounds.h"

#include <memory>

#include "records/block_format.h"

namespace kovcard {
namespace L = kov::layout;

std::array<TypeBounds, L::kRingTypeCount> find_type_bounds(CardSession& s) {
  std::array<TypeBounds, L::kRingTypeCount> bounds;
  for (uint32_t t = 0; t < L::kRingTypeCount; ++t) bounds[t].files = s.file_count(t);
  KOV_HANDLE h2 = KOV_Create();
  std::unique_ptr<KOV_LibraryHandle, void (*)(KOV_HANDLE)> guard(h2, KOV_Delete);
  KOV_DEVICE dev = h2 ? KOV_Open(h2, s.drive()) : nullptr;
  for (uint32_t t = 0; dev && t < L::kRingTypeCount; ++t) {
    TypeBounds& b = bounds[t];
    KOV_Find_Start_Stop(h2, dev, t, &b.first_file, &b.last_file, &b.newest_sector);
    uint8_t sector[L::kSectorBytes];
    // A disabled type or a failed read leaves newest_read false, so `wrapped` then says nothing.
    if (s.partitions().enabled[t] && s.read_full(b.newest_sector, sector, 1)) {
      kov::BlockHeader h = kov::parse_block_header(sector);
      b.newest_read = true;
      b.wrapped = h.wrapped != 0;
    }
  }
  if (dev) KOV_Close(h2, dev);
  return bounds;
}

}  // namespace kovcard
