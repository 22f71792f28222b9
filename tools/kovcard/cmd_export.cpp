// kovcard export: writes recordings out as their native streams and as an
// MP4 with a track per channel.
#include <fmt/core.h>

#include <memory>

#include "records/layout.h"
#include "tools/kovcard/card_session.h"
#include "tools/kovcard/command.h"
#include "tools/kovcard/errors.h"
#include "tools/kovcard/export_recording.h"
#include "tools/kovcard/lookup.h"
#include "tools/kovcard/options.h"
#include "tools/kovcard/progress.h"

namespace kovcard {
namespace {

struct Options {
  CardChoice card;
  std::vector<std::string> names;
  bool all = false;
  std::string type;
  OutputOptions out;
};

int run(Options o) {
  take_card_word(o.card, o.names);  // with --drive the first word is a name
  if (o.all == !o.names.empty())
    throw ToolError(kExitUsage, "export: name the recordings or give --all (not both)");
  const std::optional<uint32_t> only_type = type_option(o.type);

  CardSession s(o.card, Access::kReadOnly);
  std::vector<FileInfo> chosen;
  if (o.all) {
    for (uint32_t t = 0; t < kov::layout::kRingTypeCount; ++t)
      if (!only_type || *only_type == t)
        for (const FileInfo& f : s.files(t)) chosen.push_back(f);
  } else {
    for (const std::string& name : o.names) chosen.push_back(require_file(s, name));
  }
  if (chosen.empty()) {
    fmt::print("no recordings to export\n");
    return kExitOk;
  }

  bool failed = false;
  for (const FileInfo& f : chosen) {
    uint64_t total = 0;
    RecordingExport ex;
    {
      // The entry's byte counts estimate the work; the bar ends with the walk.
      total = uint64_t{f.bytes[0]} + f.bytes[1];
      Progress bar(f.name, total ? total : 1);
      try {
        ex = export_recording(s, f, o.out, &bar);
      } catch (const ToolError& e) {
        // With --all a damaged recording must not keep the others from
        // being written; refusals to overwrite still stop everything.
        if (!o.all || e.code() != kExitFailure) throw;
        bar.finish();
        fmt::print(stderr, "kovcard: {}: {}\n", f.name, e.what());
        failed = true;
        continue;
      }
    }
    fmt::print("{}: {} packets in {} blocks (ends at: {})\n", f.name, ex.packets,
               ex.recording.blocks.size(), walk_end_text(ex.recording.end));
    if (!print_exported(ex.result, "  ")) failed = true;
  }
  return failed ? kExitFailure : kExitOk;
}

Runner setup(CLI::App& app) {
  auto o = std::make_shared<Options>();
  CLI::App* sub = add_command(app, "export", "Write recordings out as MP4 files and native streams",
      "Writes <name>.mp4 with a video track per H.264/H.265 channel, every frame at the time its\n"
      "packet stamp gives, and the native streams beside it: <name>_ch<C>_kind1.h264 (.h265, or\n"
      ".bin when neither) and the other packets, e.g. audio, as <name>_ch<C>_kind<K>.pkts.\n"
      "A recording is exactly its own blocks, never a packet of the next file.\n"
      "Examples:\n"
      "  kovcard export card.img E01_20261222_100001 -o out/\n"
      "  kovcard export /dev/sdb --all --type E -o out/ --force\n");
  add_card_options(sub, o->card);
  sub->add_option("NAME", o->names, "recordings to export, as kovcard ls shows them");
  sub->add_flag("--all", o->all, "export every recording (of --type, if given)");
  sub->add_option("--type", o->type, "with --all: only this type (E, R, P or M)");
  add_output_options(sub, o->out);
  return [o] { return run(*o); };
}

}  // namespace
}  // namespace kovcard

KOVCARD_COMMAND(50, kovcard::setup)
