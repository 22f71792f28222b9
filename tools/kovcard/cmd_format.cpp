// kovcard format: empties the camera's tables on the card (index areas,
// file tables, the first block of each ring). Refused without --yes.
#include <fmt/core.h>

#include <memory>

#include "records/block_format.h"
#include "records/card_records.h"
#include "records/format_plan.h"
#include "records/layout.h"
#include "tools/kovcard/card_session.h"
#include "tools/kovcard/command.h"
#include "tools/kovcard/errors.h"
#include "tools/kovcard/text.h"

namespace kovcard {
namespace {

namespace L = kov::layout;

struct Options {
  CardChoice card;
  bool yes = false;
};

int run(const Options& o) {
  if (!o.yes)
    throw ToolError(kExitWriteRefused,
                    "write refused: format erases every recording's index and file table; "
                    "give --yes to format");
  CardSession s(o.card, Access::kWrite);
  const kov::PartitionTable& table = s.partitions();
  const bool has_table = kov::has_partition_magic(table);
  // Every sector format would touch must lie inside the device, checked
  // before the first write: a table naming a ring start past the card's end
  // would otherwise zero the tables, then fail (or grow an image file to
  // the size the table names).
  if (const uint64_t device = s.image_sectors(); device != 0) {
    for (const kov::FormatRun& r : kov::format_zeroing_runs())
      if (r.first + r.sectors > device)
        throw ToolError(kExitWriteRefused,
                        fmt::format("write refused: nothing written; the card's tables reach sector {} "
                                    "but {} holds {} sectors",
                                    r.first + r.sectors - 1, shown_path(s.device_path()), device));
    for (uint32_t t = 0; has_table && t < L::kRingTypeCount; ++t)
      if (table.range[t].start < L::kDefaultERingStart || table.range[t].start >= device)
        throw ToolError(kExitWriteRefused,
                        fmt::format("write refused: nothing written; the partition table puts the {} "
                                    "ring's start at sector {}, outside the rings' part of {} ({}..{})",
                                    type_letter(t), table.range[t].start, shown_path(s.device_path()),
                                    L::kDefaultERingStart, device - 1));
  }
  if (KOV_Format(s.handle()) != 1) {
    // The library writes the empty first block of each ring at the ring's
    // first sector, which only a partition table with its magic tells; it
    // refuses before writing anything when it has read none.
    if (!has_table)
      throw ToolError(kExitFailure,
                      fmt::format("format refused by the library: the partition table (sector {}) of "
                                  "the card on {} lacks its magic number, so where the rings begin is "
                                  "not known; nothing was written",
                                  L::kPartitionTableSector, shown_path(s.device_path())));
    // Tell exactly what was written: the tables are zeroed before the ring
    // headers, which are written in type order until one fails.
    std::string written;
    for (uint32_t t = 0; has_table && t < L::kRingTypeCount; ++t) {
      uint8_t sector[L::kSectorBytes] = {};
      const uint32_t start = table.range[t].start;
      kov::BlockHeader h;
      if (s.read(start, sector, 1) != L::kSectorBytes) break;
      h = kov::parse_block_header(sector);
      if (h.own_sector != start || h.next != start || h.file_no != 0 || !kov::is_block_magic(h.magic)) break;
      written += fmt::format("{}{}", written.empty() ? "" : ", ", type_letter(t));
    }
    throw ToolError(kExitWriteRefused,
                    fmt::format("write refused: format of the card on {} stopped part-way; {}",
                                shown_path(s.device_path()),
                                written.empty()
                                    ? std::string("no ring's empty block was written (the index areas and "
                                                  "file tables may have been zeroed)")
                                    : fmt::format("the index areas and file tables were zeroed and the "
                                                  "empty blocks of rings {} written",
                                                  written)));
  }
  fmt::print("formatted the card on {}\n", shown_path(s.device_path()));
  return kExitOk;
}

Runner setup(CLI::App& app) {
  auto o = std::make_shared<Options>();
  CLI::App* sub = add_command(app, "format", "Empty the card's tables (needs --yes)",
      "Empties the card as the camera sees it: index areas, file tables and the first\n"
      "block of each ring are rewritten. Needs --yes.\n"
      "Example:\n"
      "  kovcard format card.img --yes\n");
  add_card_options(sub, o->card);
  sub->add_flag("--yes", o->yes, "really format");
  return [o] { return run(*o); };
}

}  // namespace
}  // namespace kovcard

KOVCARD_COMMAND(60, kovcard::setup)
