// The sectors a format writes, in the order it writes them: each type's
// index area (3000 sectors), slots 0..8999 of each type's file table in
// three writes of 3000 sectors, then one sector at each ring's start (its
// empty block). The library's format and the tool's check before it both
// take them from here.
#pragma once
#include <array>
#include <cstdint>

#include "records/layout.h"

namespace kov {

struct FormatRun {
  uint64_t first = 0;
  uint32_t sectors = 0;
};

inline constexpr uint32_t kFormatZeroingRuns = layout::kRingTypeCount * (1 + layout::kFormatTableWrites);

inline std::array<FormatRun, kFormatZeroingRuns> format_zeroing_runs() {
  using namespace layout;
  std::array<FormatRun, kFormatZeroingRuns> runs{};
  uint32_t n = 0;
  for (uint32_t t = 0; t < kRingTypeCount; ++t) runs[n++] = {index_area_first_sector(t), kFormatBufferSectors};
  for (uint32_t t = 0; t < kRingTypeCount; ++t)
    for (uint32_t k = 0; k < kFormatTableWrites; ++k)
      runs[n++] = {uint64_t{file_table_first_sector(t)} + uint64_t{kFormatBufferSectors} * k,
                   kFormatBufferSectors};
  return runs;
}

}  // namespace kov
