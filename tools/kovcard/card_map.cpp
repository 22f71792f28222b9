/*
 * Turns a parsed partition table and an image size into an ordered list of regions, then into
 * JSON. card_map gathers the fixed areas, adds the rings whose bounds make sense, sorts everything
 * by first sector and walks the result once, filling each hole with an unallocated region. Trouble
 * in the table becomes a warning and never stops the map. Overlapping areas stay listed in full,
 * so region sizes may add up to more than the card.
 */
#include "tools/kovcard/card_map.h"

#include <fmt/core.h>

#include <algorithm>

#include "records/layout.h"

namespace kovcard {
namespace L = kov::layout;

// These words also reach the JSON "kind" field and the overlap warnings, so rewording one changes
// the output. "?" is left for a value outside the enum.
const char* region_kind_name(RegionKind k) {
  switch (k) {
    case RegionKind::kUnallocated: return "unallocated";
    case RegionKind::kSignature: return "signature";
    case RegionKind::kPartitionTable: return "partition table";
    case RegionKind::kIndexArea: return "index area";
    case RegionKind::kFileTable: return "file table";
    case RegionKind::kConfigRead: return "configuration block";
    case RegionKind::kConfigWrite: return "configuration block written";
    case RegionKind::kRing: return "ring";
  }
  return "?";
}

namespace {

// '4' stands for any type without a ring; describe sends no negative type here.
char letter(int type) {
  return type >= 0 && type < static_cast<int>(L::kRingTypeCount) ? L::kTypeLetters[type] : '4';
}

// The order here is by kind, not by sector; card_map sorts before it relies on position.
std::vector<CardRegion> fixed_areas() {
  std::vector<CardRegion> out;
  out.push_back({L::kSignatureSector, 1, RegionKind::kSignature, -1,
                 "signature sector: the camera's name, company and stamps"});
  out.push_back({L::kPartitionTableSector, 1, RegionKind::kPartitionTable, -1,
                 "partition table: the rings' bounds and which are switched on"});
  for (uint32_t t = 0; t < L::kRingTypeCount; ++t)
    out.push_back({L::index_area_first_sector(t), L::kIndexRecordCount, RegionKind::kIndexArea,
                   static_cast<int>(t),
                   fmt::format("index area of {}: one index sector per block written", L::kTypeLetters[t])});
  // Runs to kTypeCount, not kRingTypeCount, because the type without a ring has a file table too.
  for (uint32_t t = 0; t < L::kTypeCount; ++t)
    out.push_back({L::file_table_first_sector(t), L::kFileTableSlots, RegionKind::kFileTable,
                   static_cast<int>(t),
                   t < L::kRingTypeCount
                       ? fmt::format("file table of {}: one file entry per sector", L::kTypeLetters[t])
                       : std::string("file table of type 4 (no ring): one file entry per sector")});
  out.push_back({L::kConfigReadSector, L::kConfigSectors, RegionKind::kConfigRead, -1,
                 "configuration block (read from here)"});
  out.push_back({L::kConfigWriteSector, L::kConfigSectors, RegionKind::kConfigWrite, -1,
                 "configuration block (a new one is written here)"});
  return out;
}

std::string describe(const CardRegion& r) {
  if (r.kind == RegionKind::kUnallocated) return "unallocated";
  if (r.type < 0) return region_kind_name(r.kind);
  return fmt::format("{} {}", region_kind_name(r.kind), letter(r.type));
}

}  // namespace

CardMap card_map(const kov::PartitionTable& table, uint64_t image_sectors) {
  CardMap map;
  map.image_sectors = image_sectors;
  std::vector<CardRegion> areas = fixed_areas();
  // Without the magic the rings are still mapped from the stated bounds; only the warning tells
  // the difference.
  const bool magic = table.magic == L::kPartitionMagic;
  if (!magic)
    map.warnings.push_back(
        "the partition table lacks its magic: the camera ignores the ring bounds it states");
  for (uint32_t t = 0; t < L::kRingTypeCount; ++t) {
    const kov::SectorRange r = table.range[t];
    // Both bounds zero means no ring is stated, so it is skipped without a warning.
    if (r.start == 0 && r.end == 0) continue;
    // Must come before the size is computed: with end below start the unsigned subtraction would
    // wrap to a huge count.
    if (r.end < r.start) {
      map.warnings.push_back(fmt::format("ring {}: its end ({}) lies before its start ({})",
                                         L::kTypeLetters[t], r.end, r.start));
      continue;
    }
    // The end sector is part of the ring: 100 to 199 gives 100 sectors. Widening first keeps the +
    // 1 from wrapping in a narrower type.
    CardRegion ring{r.start, uint64_t{r.end} - r.start + 1, RegionKind::kRing, static_cast<int>(t),
                    fmt::format("ring of {}: the recorded blocks", L::kTypeLetters[t])};
    ring.enabled = table.enabled[t] != 0;
    if (!ring.enabled) ring.holds += " (switched off)";
    areas.push_back(ring);
  }
  // The overlap scan below needs this order: it stops at the first area starting past the current
  // one's end. Stable, so on equal starts a fixed area stays ahead of a ring.
  std::stable_sort(areas.begin(), areas.end(),
                   [](const CardRegion& a, const CardRegion& b) { return a.first < b.first; });

  // Areas that share sectors: a ring the table places over a fixed area or
  // over another ring. Both are listed; the warning says where.
  for (size_t i = 0; i < areas.size(); ++i)
    for (size_t j = i + 1; j < areas.size() && areas[j].first <= areas[i].last(); ++j)
      map.warnings.push_back(fmt::format("{} (sectors {}-{}) overlaps {} (sectors {}-{})",
                                         describe(areas[i]), areas[i].first, areas[i].last(),
                                         describe(areas[j]), areas[j].first, areas[j].last()));

  uint64_t covered = 0;  // every sector below is in an area or a gap listed
  // Lists the hole from covered up to, not including, end: covered 100 and end 150 give 50 sectors
  // from 100. It leaves covered alone; the caller moves it on.
  auto gap_to = [&](uint64_t end) {
    if (end <= covered) return;
    std::string holds = "unallocated";
    // Points into map.regions, so it must not be used after the push_back below, which may move
    // the elements. The last region listed need not be the one reaching covered, hence the check
    // on last() + 1.
    const CardRegion* before = map.regions.empty() ? nullptr : &map.regions.back();
    if (end <= L::kSignatureSector)
      holds = "unallocated: below the camera's layout";
    else if (before && before->last() + 1 == covered &&
             (before->kind == RegionKind::kIndexArea || before->kind == RegionKind::kFileTable) &&
             end - covered == (before->kind == RegionKind::kIndexArea
                                   ? L::kIndexAreaStride - L::kIndexRecordCount
                                   : L::kFileTableStride - L::kFileTableSlots))
      holds = fmt::format("unallocated: the unused end of {}", describe(*before));
    map.regions.push_back({covered, end - covered, RegionKind::kUnallocated, -1, holds});
  };
  for (const CardRegion& a : areas) {
    gap_to(a.first);
    map.regions.push_back(a);
    // An area inside an earlier one must not pull the mark back: after 100-199, an area at 120-149
    // leaves covered at 200.
    covered = std::max(covered, a.last() + 1);
  }
  // Taken before the trailing gap is added, so it measures the layout and not the image.
  map.layout_sectors = covered;
  // Adds nothing when the image size is 0 (unknown) or falls short of the layout.
  gap_to(image_sectors);
  // With a layout of 1000 sectors and an image of 900, the text names sector 999 as the last and
  // 100 as missing.
  if (image_sectors && image_sectors < map.layout_sectors)
    map.warnings.push_back(fmt::format(
        "the image holds {} sectors, the layout reaches sector {}: {} sectors of it are missing",
        image_sectors, map.layout_sectors - 1, map.layout_sectors - image_sectors));
  return map;
}

}  // namespace kovcard

namespace kovcard {

// For an image of 1000 sectors, 900-999 lies inside, 950-1049 is cut and a region starting at 1000
// is past the end.
const char* against_image_end(const CardRegion& r, uint64_t image_sectors) {
  if (image_sectors == 0 || r.last() < image_sectors) return "";
  return r.first >= image_sectors ? "past the image's end" : "cut by the image's end";
}

nlohmann::json card_map_json(const CardMap& map) {
  nlohmann::json doc;
  doc["image_sectors"] = map.image_sectors;
  doc["layout_sectors"] = map.layout_sectors;
  doc["regions"] = nlohmann::json::array();
  for (const CardRegion& r : map.regions) {
    nlohmann::json j{{"first", r.first},
                     {"last", r.last()},
                     {"sectors", r.sectors},
                     {"kind", region_kind_name(r.kind)},
                     {"holds", r.holds}};
    // Written as a string in both cases, a letter or a number, so readers meet one JSON type;
    // regions without a type lack the key.
    if (r.type >= 0)
      j["type"] = r.type < static_cast<int>(L::kRingTypeCount) ? std::string(1, L::kTypeLetters[r.type])
                                                              : std::to_string(r.type);
    if (r.kind == RegionKind::kRing) j["enabled"] = r.enabled;
    // The result is never null, so the test is for an empty string: the key appears only on
    // regions that reach past the image.
    if (const char* end = against_image_end(r, map.image_sectors); *end) j["image_end"] = end;
    doc["regions"].push_back(j);
  }
  doc["warnings"] = map.warnings;
  return doc;
}

}  // namespace kovcard
