// kovcard export: writes recordings out as streams, one file per channel
// and kind, and H.264 streams also as MP4 when ffmpeg is there.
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

  bool ffmpeg_missing = false;
  bool failed = false;
  // The entries' byte counts estimate the work. With --all one bar covers
  // the whole job, so that its time left is the job's.
  auto estimate = [](const FileInfo& f) { return uint64_t{f.bytes[0]} + f.bytes[1]; };
  uint64_t all_bytes = 0;
  for (const FileInfo& f : chosen) all_bytes += estimate(f);
  std::unique_ptr<Progress> job;
  if (o.all) job = std::make_unique<Progress>("export --all", all_bytes ? all_bytes : 1);
  uint64_t before = 0;
  for (const FileInfo& f : chosen) {
    RecordingExport ex;
    {
      std::unique_ptr<Progress> own;
      Progress* bar = job.get();
      if (job) {
        job->start_part(f.name, before);
      } else {
        own = std::make_unique<Progress>(f.name, estimate(f) ? estimate(f) : 1);
        bar = own.get();
      }
      before += estimate(f);
      try {
        ex = export_recording(s, f, o.out.folder, o.out.force, !o.out.no_mp4, bar);
      } catch (const ToolError& e) {
        // With --all a damaged recording must not keep the others from
        // being written; refusals to overwrite still stop everything.
        if (!o.all || e.code() != kExitFailure) throw;
        bar->break_line();
        fmt::print(stderr, "kovcard: {}: {}\n", f.name, e.what());
        failed = true;
        continue;
      }
    }
    // The report follows on a line of its own; the job's bar goes on below it.
    if (job) job->break_line();
    fmt::print("{}: {} packets in {} blocks (ends at: {})\n", f.name, ex.packets,
               ex.recording.blocks.size(), walk_end_text(ex.recording.end));
    if (!print_exported(ex.result, "  ")) failed = true;
    ffmpeg_missing = ffmpeg_missing || ex.result.ffmpeg_missing;
  }
  if (job) job->finish();
  if (ffmpeg_missing) throw ffmpeg_missing_error();
  return failed ? kExitFailure : kExitOk;
}

Runner setup(CLI::App& app) {
  auto o = std::make_shared<Options>();
  CLI::App* sub = add_command(app, "export", "Write recordings out as streams and MP4 files",
      "Writes one file per channel and kind (<name>_ch<C>_kind<K>.h264 or .bin), and each H.264 stream also as .mp4 when ffmpeg is on PATH.\n"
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
