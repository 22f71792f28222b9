// The whole map of a card, sector by sector, as a partition lister shows a
// disk: the fixed areas of the layout, the rings the partition table states,
// and the space between them that nothing of the layout claims, up to the
// image's end (or to the layout's end when the image is shorter).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "records/card_records.h"

namespace kovcard {

enum class RegionKind {
  kUnallocated,  // claimed by no area of the layout
  kSignature,
  kPartitionTable,
  kIndexArea,
  kFileTable,
  kConfigRead,   // the configuration block as the camera's library reads it
  kConfigWrite,  // ... and where it writes a new one
  kRing,
};
const char* region_kind_name(RegionKind k);  // "index area", "ring", ...

struct CardRegion {
  uint64_t first = 0;    // sector
  uint64_t sectors = 0;  // never 0
  RegionKind kind = RegionKind::kUnallocated;
  int type = -1;         // the file type of an index area, file table or ring
  std::string holds;     // what it holds, in words
  bool enabled = true;   // a ring the table switches off is listed all the same
  uint64_t last() const { return first + sectors - 1; }
};

struct CardMap {
  std::vector<CardRegion> regions;  // by first sector; gaps as kUnallocated
  uint64_t image_sectors = 0;       // 0: not known
  uint64_t layout_sectors = 0;      // the layout's last sector + 1
  std::vector<std::string> warnings;  // overlaps, impossible rings, a short image
};

// `image_sectors` 0 when the image's size is not known.
CardMap card_map(const kov::PartitionTable& table, uint64_t image_sectors);

// "" when the region lies inside the image, else "cut by the image's end"
// or "past the image's end".
const char* against_image_end(const CardRegion& r, uint64_t image_sectors);
// {image_sectors, layout_sectors, regions: [{first, last, sectors, kind,
// holds, type, enabled, image_end}], warnings}.
nlohmann::json card_map_json(const CardMap& map);

}  // namespace kovcard
