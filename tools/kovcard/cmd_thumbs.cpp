// kovcard thumbs: pictures of a recording's video, one frame every N
// seconds as JPEG (the first, at time 0, is the recording's thumbnail), and
// with --sheet one contact sheet with the time under each frame.
#include <fmt/core.h>

#include <cmath>
#include <memory>

#include "tools/kovcard/card_session.h"
#include "tools/kovcard/command.h"
#include "tools/kovcard/errors.h"
#include "tools/kovcard/export_recording.h"
#include "tools/kovcard/frame_pictures.h"
#include "tools/kovcard/lookup.h"
#include "tools/kovcard/options.h"
#include "tools/kovcard/text.h"

namespace kovcard {
namespace {

struct Options {
  CardChoice card;
  std::vector<std::string> names;
  std::string folder = ".";
  bool force = false, skip_existing = false;
  double every = 10;
  bool sheet = false;
  uint32_t stamp_hz = kDefaultStampTicksPerSecond;
};

int run(Options o) {
  take_card_word(o.card, o.names);  // with --drive the first word is a name
  if (o.names.empty()) throw ToolError(kExitUsage, "thumbs: name the recordings");
  CardSession s(o.card, Access::kReadOnly);
  warn_image_cut(s);
  std::vector<ListedRecording> chosen;
  for (const std::string& name : o.names) chosen.push_back(require_listed(s, name));
  OutputFolder folder(o.folder, o.force           ? OnExisting::kReplace
                                : o.skip_existing ? OnExisting::kSkip
                                                  : OnExisting::kRefuse);
  bool failed = false;
  for (const ListedRecording& f : chosen) {
    PictureOptions p;
    p.ticks_per_second = o.stamp_hz;
    p.every_ticks = std::max<int64_t>(1, std::llround(o.every * o.stamp_hz));
    p.frame_rate = f.frame_rate;
    p.sheet = o.sheet;
    FramePictures pictures(folder, folder.recording_base(f.name, f.entry_start), p);
    ExportSettings settings;
    settings.stamp_ticks_per_second = o.stamp_hz;
    RecordingExport ex = export_recording(s, f, pictures, nullptr, settings);
    const std::string shown = shown_name(f.name);
    fmt::print("{}: {} pictures\n", shown, pictures.pictures().size());
    for (const WrittenPicture& w : pictures.pictures())
      fmt::print("  channel {} at {:.3f} s: {}\n", w.channel,
                 static_cast<double>(w.ticks) / o.stamp_hz, w.shown);
    if (!pictures.sheet().empty()) fmt::print("  sheet: {}\n", pictures.sheet());
    for (const std::string& n : ex.result.notes) fmt::print("  {}\n", n);
    for (const std::string& msg : ex.result.failures) {
      fmt::print(stderr, "kovcard: {}\n", msg);
      failed = true;
    }
    if (!ex.verdict.complete())
      fmt::print("  {}: {}\n", shown, kov::verdict_text(ex.verdict));
  }
  const std::vector<std::string>& skipped = folder.skipped();
  if (!skipped.empty()) {
    fmt::print("{} outputs exist and were left as they are:\n", skipped.size());
    for (const std::string& name : skipped) fmt::print("  {}\n", folder.shown(name));
  }
  return failed ? kExitFailure : kExitOk;
}

Runner setup(CLI::App& app) {
  auto o = std::make_shared<Options>();
  CLI::App* sub = add_command(app, "thumbs", "Write frames of recordings as JPEG pictures",
      "Decodes the video of each channel and writes one frame every --every seconds of video\n"
      "time as <name>_ch<C>_<ms>ms.jpg, the first frame (time 0) being the recording's\n"
      "thumbnail. Times are those of the MP4 export makes (the packets' stamps). --sheet adds\n"
      "<name>_sheet.jpg: every picture in a grid, a row per channel, its time under it.\n"
      "Examples:\n"
      "  kovcard thumbs card.img E01_20261222_100001 -o pics/\n"
      "  kovcard thumbs card.img E01_20261222_100001 -o pics/ --every 1 --sheet\n");
  add_card_options(sub, o->card);
  sub->add_option("NAME", o->names, "recordings, as kovcard ls shows them")->required();
  sub->add_option("-o,--output", o->folder, "folder to write into (default: current folder)");
  auto* force = sub->add_flag("--force", o->force,
                              "replace existing outputs (the directory entry, never through it)");
  sub->add_flag("--skip-existing", o->skip_existing, "leave existing outputs alone and go on")
      ->excludes(force);
  sub->add_option("--every", o->every, "seconds of video between pictures (default 10)")
      ->check(CLI::Range(0.001, 86400.0));
  sub->add_flag("--sheet", o->sheet, "also one contact sheet per recording");
  sub->add_option("--stamp-hz", o->stamp_hz,
                  "ticks per second of the packets' stamps (default 1000: milliseconds)")
      ->check(CLI::Range(1u, 10000000u));
  return [o] { return run(*o); };
}

}  // namespace
}  // namespace kovcard

KOVCARD_COMMAND(52, kovcard::setup)
