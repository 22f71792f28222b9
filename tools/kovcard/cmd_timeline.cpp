// kovcard timeline: the recordings' starts, ends and gaps as events for
// timeline tools (CSV, JSON lines, a body file), with the camera's clock
// corrected by --clock-offset and --tz. Printed, or with -o written into a
// folder beside the run's manifest.
#include <fmt/core.h>

#include <memory>
#include <string>

#include "tools/kovcard/card_session.h"
#include "tools/kovcard/command.h"
#include "tools/kovcard/errors.h"
#include "tools/kovcard/options.h"
#include "tools/kovcard/output_folder.h"
#include "tools/kovcard/provenance.h"
#include "tools/kovcard/timeline.h"

namespace kovcard {
namespace {

// format stays plain text until run() checks it. An empty folder is meaningful: it selects
// printing instead of writing files.
struct Options {
  CardChoice card;
  std::string format = "csv";
  ClockOptions clock;
  std::string folder;
  bool force = false;
};

// Builds the whole timeline as one text first, then either prints it or writes it with a manifest.
// Both ways therefore give the same bytes for the same options.
int run(const Options& o) {
  check_clock_options(o.clock);
  // These two defaults are the csv case, which is why the chain below has no branch that sets
  // them. The extension is kept apart from the format because they can differ: bodyfile is written
  // as timeline.body.
  TimelineFormat format = TimelineFormat::kCsv;
  const char* extension = "csv";
  if (o.format == "jsonl") {
    format = TimelineFormat::kJsonl;
    extension = "jsonl";
  } else if (o.format == "bodyfile") {
    format = TimelineFormat::kBodyfile;
    extension = "body";
  } else if (o.format != "csv") {
    // Thrown before the card is opened, so a mistyped format costs no reading.
    throw ToolError(kExitUsage, "timeline: --format is csv, jsonl or bodyfile");
  }
  CardSession s(o.card, Access::kReadOnly);
  warn_image_cut(s);
  Manifest manifest;
  // Taken before the recordings are read, so that the manifest's time span covers that work. When
  // the text is printed, the manifest is simply dropped.
  manifest.started_utc = utc_now();
  const std::string text = format_timeline(card_timeline(s, o.clock), format, o.clock);
  // Without a folder run() prints the bare events and no closing message, so the output can be
  // redirected straight into a file. --force has no effect here.
  if (o.folder.empty()) {
    fmt::print("{}", text);
    return kExitOk;
  }
  OutputFolder folder(o.folder, o.force ? OnExisting::kReplace : OnExisting::kRefuse);
  OutputHashes hashes;
  // Set before the file is created, so its bytes are hashed as they are written. It is taken off
  // again after the commit, which keeps the manifest's own files out of the hashes.
  folder.watch(&hashes);
  const std::string stem = manifest_stem(folder);
  const std::string name = fmt::format("timeline.{}", extension);
  std::unique_ptr<OutputFile> f = folder.create(name);
  f->write(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  if (!f->commit()) throw ToolError(kExitFailure, fmt::format("could not place {}", folder.shown(name)));
  folder.watch(nullptr);
  ManifestOutput out;
  out.file = name;
  out.role = "timeline";
  out.bytes = text.size();
  out.digests = hashes.digests(name);
  manifest.outputs.push_back(out);
  // This assignment replaces the settings as a whole, so the format has to be added after it or it
  // would be lost.
  manifest.settings = clock_json(o.clock);
  manifest.settings["timeline_format"] = o.format;
  manifest.finished_utc = utc_now();
  write_manifest(folder, stem, s, manifest);
  fmt::print("timeline: {}\nmanifest: {} and {}\n", folder.shown(name), folder.shown(stem + ".json"),
             folder.shown(stem + ".dfxml"));
  return kExitOk;
}

Runner setup(CLI::App& app) {
  auto o = std::make_shared<Options>();
  CLI::App* sub = add_command(app, "timeline", "The recordings as events for timeline tools",
      "One event per recording start and end, and per gap of more than two seconds\n"
      "between its packets, in time order. Times come from the recording's name (the\n"
      "camera's clock at its start) plus its packets' stamps; a recording whose name\n"
      "carries no time has times relative to its first packet only. Each event says\n"
      "which (time_source). --tz names the zone the camera's clock was set to,\n"
      "--clock-offset the seconds to add to the camera's clock; both are in every\n"
      "event and, with -o, in the manifest.\n"
      "Formats: csv; jsonl (message, datetime, timestamp in microseconds,\n"
      "timestamp_desc, ...); bodyfile (MD5|name|inode|mode|UID|GID|size|atime|mtime|\n"
      "ctime|crtime: a start as crtime, the other events as mtime).\n"
      "Examples:\n"
      "  kovcard timeline card.img --format jsonl > card.jsonl\n"
      "  kovcard timeline card.E01 --format bodyfile --tz Europe/Berlin --clock-offset -3600 -o case/\n");
  add_card_options(sub, o->card);
  // The parser accepts any word here; run() turns away those it does not know.
  sub->add_option("--format", o->format, "csv (default), jsonl or bodyfile");
  add_clock_options(sub, o->clock);
  sub->add_option("-o,--output", o->folder, "write timeline.<csv|jsonl|body> and the manifest into this folder");
  sub->add_flag("--force", o->force, "replace a timeline file that exists");
  return [o] { return run(*o); };
}

}  // namespace
}  // namespace kovcard

KOVCARD_COMMAND(65, kovcard::setup)
