// kovcard format: empties the camera's tables on the card (index areas,
// file tables, the first block of each ring). Refused without --yes.
#include <fmt/core.h>

#include <memory>

#include "records/card_records.h"
#include "records/layout.h"
#include "tools/kovcard/card_session.h"
#include "tools/kovcard/command.h"
#include "tools/kovcard/errors.h"

namespace kovcard {
namespace {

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
  if (KOV_Format(s.handle()) != 1) {
    // The library writes the empty first block of each ring at the ring's
    // first sector, which only a partition table with its magic tells; it
    // refuses before writing anything when it has read none.
    if (!kov::has_partition_magic(s.partitions()))
      throw ToolError(kExitFailure,
                      fmt::format("format refused by the library: the partition table (sector {}) of "
                                  "the card on {} lacks its magic number, so where the rings begin is "
                                  "not known; nothing was written",
                                  kov::layout::kPartitionTableSector, s.device_path()));
    throw ToolError(kExitWriteRefused,
                    fmt::format("the format stopped: a ring's first sector on {} could not be written "
                                "(the index areas and file tables may already be emptied)",
                                s.device_path()));
  }
  fmt::print("formatted the card on {}\n", s.device_path());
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
