// kovcard info: the card's stamps, partition table, per type the recording
// bounds the library works out, and the whole layout sector by sector.
#include <fmt/core.h>

#include <nlohmann/json.hpp>

#include "records/layout.h"
#include "records/block_format.h"
#include "tools/kovcard/card_map.h"
#include "tools/kovcard/json_text.h"
#include "tools/kovcard/card_session.h"
#include "tools/kovcard/command.h"
#include "tools/kovcard/errors.h"
#include "tools/kovcard/lookup.h"
#include "tools/kovcard/options.h"
#include "tools/kovcard/type_bounds.h"

namespace kovcard {
namespace {
namespace L = kov::layout;

// Gathers everything first, from one read-only card session: the library's partition sizes and
// recording bounds, the tool's own count of recordings, and a map of the card's areas. It then
// prints that same data either as one JSON document or as text tables ending with the layout.
// Per-type arrays share one index, the ring type, so their order must stay in step with the
// partition table. JSON output returns early, so the two forms never mix.
struct Options {
  CardChoice card;
  bool json = false;
};

void print_layout(const CardMap& map) {
  fmt::print("\nlayout (sectors of 512 bytes)\n");
  fmt::print("  {:>12} {:>12} {:>12}  {}\n", "first", "last", "sectors", "holds");
  for (const CardRegion& r : map.regions) {
    // The note is a C string, and an empty one means there is nothing to add, so no brackets are
    // printed.
    const char* end = against_image_end(r, map.image_sectors);
    fmt::print("  {:>12} {:>12} {:>12}  {}{}\n", r.first, r.last(), r.sectors, r.holds,
               *end ? fmt::format(" [{}]", end) : "");
  }
  // A size of 0 stands for unknown. The test also keeps the last-sector calculation from wrapping
  // below zero.
  if (map.image_sectors)
    fmt::print("  the image: {} sectors (sector 0 to {})\n", map.image_sectors, map.image_sectors - 1);
  else
    fmt::print("  the image's size is not known\n");
  for (const std::string& w : map.warnings) fmt::print("  warning: {}\n", w);
}

int run(const Options& o) {
  CardSession s(o.card, Access::kReadOnly);
  // The library fills five separate outputs, which are later read by ring type, so the number of
  // ring types must not exceed five.
  uint32_t sizes[5] = {};
  KOV_Get_PartitionSize(s.handle(), &sizes[0], &sizes[1], &sizes[2], &sizes[3], &sizes[4]);

  const auto bounds = find_type_bounds(s);
  // What the tool's complete listing finds (the library lists `files`).
  size_t on_card[L::kRingTypeCount] = {};
  // Types that are switched off are counted as well; JSON shows their count, while the text table
  // prints only "switched off" for them.
  for (uint32_t t = 0; t < L::kRingTypeCount; ++t) on_card[t] = list_card_type(s, t).rows.size();
  const std::optional<ImageCut> cut = image_cut(s);

  const kov::PartitionTable& pt = s.partitions();
  // Built once and used by both output forms, so they describe the same areas.
  const CardMap map = card_map(pt, s.image_sectors());
  if (o.json) {
    nlohmann::json doc;
    doc["drive"] = s.drive();
    doc["path"] = s.device_path();
    doc["card_date"] = s.stamps().card_date;
    doc["card_version"] = s.stamps().card_version;
    doc["lib_date"] = s.stamps().lib_date;
    doc["lib_version"] = s.stamps().lib_version;
    doc["partition_table_valid"] = kov::has_partition_magic(pt);
    doc["image"] = image_json(s);
    doc["layout"] = card_map_json(map);
    doc["types"] = nlohmann::json::array();
    for (uint32_t t = 0; t < L::kRingTypeCount; ++t) {
      const TypeBounds& b = bounds[t];
      // Start and end are both inclusive, hence the + 1: 100 to 199 is 100 sectors. The end is
      // widened to 64 bits first, so a range over all 32-bit sector numbers does not overflow. An
      // end before the start gives 0 instead of a huge wrapped number.
      uint64_t sectors = pt.range[t].end >= pt.range[t].start
                             ? uint64_t{pt.range[t].end} - pt.range[t].start + 1
                             : 0;
      doc["types"].push_back({{"type", std::string(1, type_letter(t))},
                              {"start", pt.range[t].start},
                              {"end", pt.range[t].end},
                              {"sectors", sectors},
                              {"bytes", sectors * L::kSectorBytes},
                              {"enabled", pt.enabled[t] != 0},
                              {"size_units", sizes[t]},
                              {"first_file", b.first_file},
                              {"last_file", b.last_file},
                              {"newest_sector", b.newest_sector},
                              {"wrapped", b.wrapped},
                              {"files", b.files},
                              {"recordings_on_card", on_card[t]}});
    }
    fmt::print("{}\n", json_text(doc));
    return kExitOk;
  }

  fmt::print("card on drive {}: {}\n", s.drive(), s.device_path());
  fmt::print("  card stamps:    {} {}\n", s.stamps().card_date, s.stamps().card_version);
  fmt::print("  library stamps: {} {}\n", s.stamps().lib_date, s.stamps().lib_version);
  // A missing magic number is only reported; the table's values are still printed below as they
  // were read.
  if (!kov::has_partition_magic(pt)) fmt::print("  partition table: magic missing\n");
  // The line is left out when the size is unknown, that is 0.
  if (s.image_sectors()) fmt::print("  image:          {} sectors\n", s.image_sectors());
  if (cut) fmt::print("  image cut short: {}\n", image_cut_text(*cut));
  fmt::print("\npartitions\n");
  fmt::print("  {:<4} {:>10} {:>10} {:>10} {:>10} {:>7} {:>7}\n", "type", "start", "end", "sectors",
             "MiB", "units", "enabled");
  for (uint32_t t = 0; t < L::kRingTypeCount; ++t) {
    // The same inclusive count as in the JSON branch; a change to one must be made in the other,
    // or the two forms will disagree.
    uint64_t sectors = pt.range[t].end >= pt.range[t].start
                           ? uint64_t{pt.range[t].end} - pt.range[t].start + 1
                           : 0;
    // Sectors become bytes, then MiB with one decimal: 2048 sectors are 1048576 bytes, shown as
    // 1.0.
    fmt::print("  {:<4} {:>10} {:>10} {:>10} {:>10.1f} {:>7} {:>7}\n", type_letter(t),
               pt.range[t].start, pt.range[t].end, sectors,
               static_cast<double>(sectors * L::kSectorBytes) / (1024.0 * 1024.0), sizes[t],
               pt.enabled[t] ? "yes" : "no");
  }
  fmt::print("\nrecordings\n");
  fmt::print("  {:<4} {:>10} {:>10} {:>14} {:>8} {:>6} {:>8}\n", "type", "first", "last",
             "newest sector", "wrapped", "files", "on card");
  for (uint32_t t = 0; t < L::kRingTypeCount; ++t) {
    const TypeBounds& b = bounds[t];
    // A switched-off type keeps its row, so the table always has one line per ring type, but its
    // bounds are not shown.
    if (!pt.enabled[t]) {
      fmt::print("  {:<4} switched off\n", type_letter(t));
      continue;
    }
    // The wrapped column shows "?" when the newest block was not read, because yes or no would
    // then claim something unknown.
    fmt::print("  {:<4} {:>10} {:>10} {:>14} {:>8} {:>6} {:>8}\n", type_letter(t), b.first_file,
               b.last_file, b.newest_sector, b.newest_read ? (b.wrapped ? "yes" : "no") : "?",
               b.files, on_card[t]);
  }
  fmt::print("(files: what the library lists; on card: every recording still on the card, see ls)\n");
  print_layout(map);
  return kExitOk;
}

Runner setup(CLI::App& app) {
  // Shared with the returned runner, since the parser writes into these fields after setup has
  // ended.
  auto o = std::make_shared<Options>();
  CLI::App* sub = add_command(app, "info", "Show stamps, partition table, recording bounds and the layout",
      "Shows the card's stamps, partition table, each type's recording bounds and the\n"
      "whole layout: every area with its first and last sector, the unallocated space\n"
      "between them and the image's size.\n"
      "Examples:\n"
      "  kovcard info card.img\n"
      "  sudo kovcard info /dev/sdb --json\n");
  add_card_options(sub, o->card);
  add_json_flag(sub, o->json);
  return [o] { return run(*o); };
}

}  // namespace
}  // namespace kovcard

KOVCARD_COMMAND(20, kovcard::setup)
