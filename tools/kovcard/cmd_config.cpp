// kovcard config: hands the camera a configuration block through the card.
// The library copies the card's current block and writes the new one
// beside it, where the camera picks it up. Refused without --yes.
#include <fmt/core.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "records/bytes.h"
#include "records/layout.h"
#include "tools/kovcard/card_session.h"
#include "tools/kovcard/command.h"
#include "tools/kovcard/errors.h"
#include "tools/kovcard/options.h"
#include "tools/kovcard/text.h"

namespace kovcard {
namespace {
namespace L = kov::layout;

struct Options {
  CardChoice card;
  std::string file;
  bool yes = false;
};

int run(Options o) {
  take_card_word(o.card, o.file);  // with --drive the only positional word is the FILE
  if (o.file.empty()) throw ToolError(kExitUsage, "config: FILE is required");
  std::ifstream in(o.file, std::ios::binary);
  if (!in) throw ToolError(kExitFailure, fmt::format("cannot read {}: {}", shown_path(o.file), std::strerror(errno)));
  // The block is 2048 bytes with an 8-byte head: more than 2040 bytes of
  // configuration would not fit behind it. One byte more than that is
  // read, never the rest: FILE may be endless (/dev/zero, a pipe).
  std::vector<char> data(L::kCfgDataRoom + 1);
  in.read(data.data(), static_cast<std::streamsize>(data.size()));
  if (in.bad())
    throw ToolError(kExitFailure, fmt::format("cannot read {}: {}", shown_path(o.file), std::strerror(errno)));
  data.resize(static_cast<size_t>(in.gcount()));
  if (data.size() > L::kCfgDataRoom)
    throw ToolError(kExitUsage, fmt::format("{} holds more than {} bytes; the configuration block "
                                            "takes at most {}",
                                            shown_path(o.file), L::kCfgDataRoom, L::kCfgDataRoom));
  if (!o.yes)
    throw ToolError(kExitWriteRefused, "write refused: config writes to the card; give --yes to write it");

  CardSession s(o.card, Access::kWrite);
  uint8_t block[L::kConfigBytes] = {};
  if (!s.read_full(L::kConfigReadSector, block, L::kConfigSectors) ||
      kov::load_u32(block + L::kCfgMagicOffset) != L::kConfigMagic)
    throw ToolError(kExitFailure,
                    fmt::format("the card holds no configuration block at sector {} for the new one "
                                "to start from",
                                L::kConfigReadSector));
  if (KOV_SetConfig(s.handle(), data.data(), static_cast<uint32_t>(data.size())) != 1)
    throw ToolError(kExitWriteRefused,
                    fmt::format("write refused: the configuration block could not be written to {}",
                                s.device_path()));
  fmt::print("wrote {} bytes of configuration to {}\n", data.size(), s.device_path());
  return kExitOk;
}

Runner setup(CLI::App& app) {
  auto o = std::make_shared<Options>();
  CLI::App* sub = add_command(app, "config", "Write the configuration block the camera picks up (needs --yes)",
      "FILE holds at most 2040 bytes of configuration.\n"
      "Example:\n"
      "  kovcard config card.img settings.bin --yes\n");
  add_card_options(sub, o->card);
  sub->add_option("FILE", o->file, "the configuration bytes");
  sub->add_flag("--yes", o->yes, "really write");
  return [o] { return run(*o); };
}

}  // namespace
}  // namespace kovcard

KOVCARD_COMMAND(70, kovcard::setup)
