// kovcard export: writes recordings out as an MP4 with a track per channel
// and as their native streams. Each recording ends with its verdict:
// complete, partial or failed.
#include <fmt/core.h>

#include <cstdio>
#include <map>
#include <memory>
#include <optional>

#include "records/layout.h"
#include "tools/kovcard/card_session.h"
#include "tools/kovcard/command.h"
#include "tools/kovcard/errors.h"
#include "tools/kovcard/export_recording.h"
#include "tools/kovcard/joined_export.h"
#include "tools/kovcard/lookup.h"
#include "tools/kovcard/options.h"
#include "tools/kovcard/progress.h"
#include "tools/kovcard/provenance.h"
#include "tools/kovcard/recording_time.h"
#include "tools/kovcard/text.h"
#include "tools/kovcard/timeline.h"

namespace kovcard {
namespace {

struct Options {
  CardChoice card;
  std::vector<std::string> names;
  bool all = false;
  std::string type;
  OutputOptions out;
  int channel = -1;  // with -o -: the stream's channel (default 0) and kind
  int kind = -1;
  ClockOptions clock;  // recorded in the manifest
  std::string from, to;  // a stretch of time joined into one MP4
};

// Standard output as a sink: the stream bytes and nothing else go there.
class StdoutSink : public ByteSink {
 public:
  void write(const uint8_t* data, size_t size) override {
    if (size > 0 && std::fwrite(data, 1, size, stdout) != size)
      throw ToolError(kExitFailure, "cannot write to standard output");
  }
};

// `-o -`: one recording's one stream on standard output; what is said goes
// to standard error.
int run_to_stdout(const Options& o) {
  if (o.all || o.names.size() != 1)
    throw ToolError(kExitUsage, "export -o -: name exactly one recording");
  CardSession s(o.card, Access::kReadOnly);
  UnwalkedRow u = require_unwalked(s, o.names[0]);
  ListedRecording& f = u.listing.rows[u.row];
  StdoutSink out;
  SingleStream one(out, static_cast<uint8_t>(o.channel < 0 ? 0 : o.channel),
                   o.kind < 0 ? std::nullopt : std::optional<uint8_t>(static_cast<uint8_t>(o.kind)));
  RecordingExport ex;
  {
    RingStream ring(s.source(), u.listing, listing_newest_sector(s, f.type), {f.start_sector});
    ex = export_walking(s, f, ring, one, nullptr, export_settings(o.out));
  }
  if (std::fflush(stdout) != 0) throw ToolError(kExitFailure, "cannot write to standard output");
  if (ex.result.streams.empty())
    throw ToolError(kExitFailure, fmt::format("{}: no stream of channel {}{} in the recording",
                                              shown_name(f.name), o.channel < 0 ? 0 : o.channel,
                                              o.kind < 0 ? "" : fmt::format(" kind {}", o.kind)));
  const ExportedStream& st = ex.result.streams.front();
  fmt::print(stderr, "{}: channel {} kind {}: {} packets, {} bytes to standard output (ends at: {})\n",
             shown_name(f.name), st.channel, st.kind, st.packets, st.bytes, walk_end_text(f.end));
  fmt::print(stderr, "{}: {}\n", shown_name(f.name), kov::verdict_text(ex.verdict));
  if (ex.verdict.complete()) return kExitOk;
  fmt::print(stderr, "kovcard: warning: {} is {}\n", shown_name(f.name),
             kov::outcome_text(ex.verdict.outcome));
  return kExitIncomplete;
}

// --from/--to: the recordings of one type that cover the stretch, joined
// into the one MP4 that -o names.
int run_joined(const Options& o) {
  if (o.from.empty() || o.to.empty())
    throw ToolError(kExitUsage, "export: --from and --to go together");
  if (o.all || !o.names.empty())
    throw ToolError(kExitUsage, "export --from/--to: no names and no --all");
  const std::optional<int64_t> from = parse_time(o.from), to = parse_time(o.to);
  if (!from || !to || *to <= *from)
    throw ToolError(kExitUsage, "export: --from and --to are times (YYYY-MM-DD HH:MM:SS), "
                                "--to after --from");
  const std::string path = o.out.folder;
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
  if (file.size() <= 4 || file.compare(file.size() - 4, 4, ".mp4") != 0)
    throw ToolError(kExitUsage, "export --from/--to: -o names the MP4 file (e.g. -o out.mp4)");
  const uint32_t type = type_option(o.type).value_or(0);
  CardSession s(o.card, Access::kReadOnly);
  warn_image_cut(s);
  OutputFolder folder(dir, o.out.existing(false));
  JoinedExport j = export_joined(s, type, *from, *to, folder, file, o.out.stamp_hz);
  for (const std::string& name : j.used) fmt::print("  from {}\n", shown_name(name));
  for (const std::string& n : j.notes) fmt::print("  {}\n", n);
  if (!j.result.error.empty()) {
    fmt::print(stderr, "kovcard: {}: {}\n", folder.shown(file), j.result.error);
    return kExitFailure;
  }
  if (j.shown.empty()) {
    const int skipped = report_skipped(folder, o.out);
    if (skipped != kExitOk) return skipped;
    fmt::print(stderr, "kovcard: no video of type {} between {} and {}\n",
               kov::layout::kTypeLetters[type], iso_time(*from), iso_time(*to));
    return kExitFailure;
  }
  std::string tracks;
  for (const Mp4Track& t : j.result.tracks)
    tracks += fmt::format("{}channel {} {} {}x{}", tracks.empty() ? "" : ", ", t.channel,
                          codec_name(t.codec), t.width, t.height);
  fmt::print("mp4: {} ({}; {:.3f} s)\n", j.shown, tracks,
             static_cast<double>(j.result.end_ticks) / j.result.ticks_per_second);
  return kExitOk;
}

int run(Options o) {
  take_card_word(o.card, o.names);  // with --drive the first word is a name
  if (!o.from.empty() || !o.to.empty()) return run_joined(o);
  check_clock_options(o.clock);
  if (o.all == !o.names.empty())
    throw ToolError(kExitUsage, "export: name the recordings or give --all (not both)");
  const std::optional<uint32_t> only_type = type_option(o.type);
  if (o.out.to_stdout()) return run_to_stdout(o);
  if (o.channel >= 0 || o.kind >= 0)
    throw ToolError(kExitUsage, "export: --channel and --kind go with -o -");

  CardSession s(o.card, Access::kReadOnly);
  warn_image_cut(s);
  std::vector<ListedRecording> chosen;
  // Each recording is walked while its blocks are written
  // (export_walking), reading its ring as a stream; with --all each ring
  // is read once.
  std::map<uint32_t, std::unique_ptr<RingStream>> rings;
  // With names: the listing each chosen row comes from.
  std::optional<UnwalkedListings> named;
  std::vector<const TypeListing*> listed_in;
  if (o.all) {
    for (uint32_t t = 0; t < kov::layout::kRingTypeCount; ++t) {
      if (only_type && *only_type != t) continue;
      TypeListing listing = list_card_type_for_stream(s, t);
      rings[t] = std::make_unique<RingStream>(s.source(), listing, listing_newest_sector(s, t));
      for (ListedRecording& r : listing.rows) chosen.push_back(std::move(r));
    }
  } else {
    named.emplace(s);
    for (const std::string& name : o.names) {
      auto [listing, row] = named->find(name);
      chosen.push_back(listing->rows[row]);
      listed_in.push_back(listing);
    }
  }
  if (chosen.empty()) {
    fmt::print("no recordings to export\n");
    return kExitOk;
  }

  // With --all an existing output is skipped and the run goes on.
  OutputFolder folder(o.out.folder, o.out.existing(o.all));
  // Every output hashed as it is written; the run's manifest beside them.
  OutputHashes hashes;
  folder.watch(&hashes);
  Manifest manifest;
  manifest.started_utc = utc_now();
  const std::string manifest_name = manifest_stem(folder);
  bool failed = false;
  VerdictTally tally;
  // Rows that share a start sector (a name given twice, or rows of the
  // listing that met at one block) are one recording: it is written once,
  // under the first row's name.
  std::map<std::pair<uint32_t, uint32_t>, std::string> written_at;
  // The entries' byte counts estimate the work. With --all one bar covers
  // the whole job, so that its time left is the job's.
  auto estimate = [](const ListedRecording& f) { return uint64_t{f.bytes(0)} + f.bytes(1); };
  uint64_t all_bytes = 0;
  for (const ListedRecording& f : chosen) all_bytes += estimate(f);
  std::unique_ptr<Progress> job;
  if (o.all) job = std::make_unique<Progress>("export --all", all_bytes ? all_bytes : 1);
  uint64_t before = 0;
  for (size_t i = 0; i < chosen.size(); ++i) {
    ListedRecording& f = chosen[i];
    // The rows come type by type: the streams of the types done are let go
    // (one ring's read-ahead is held at a time).
    if (o.all) rings.erase(rings.begin(), rings.lower_bound(f.type));
    RecordingExport ex;
    const std::string shown = shown_name(f.name);
    auto [first, fresh] = written_at.try_emplace({f.type, f.start_sector}, shown);
    if (!fresh) {
      fmt::print("{}: starts at sector {} as {} does: written once, as {}\n", shown,
                 f.start_sector, first->second, first->second);
      continue;
    }
    {
      // A single recording's bar ends with its walk.
      std::unique_ptr<Progress> own;
      Progress* bar = job.get();
      if (job) {
        job->start_part(shown, before);
      } else {
        own = std::make_unique<Progress>(shown, estimate(f) ? estimate(f) : 1);
        bar = own.get();
      }
      before += estimate(f);
      FolderStreams streams(folder, folder.recording_base(f.name, f.entry_start),
                            mp4_options(o.out, f.name, f.frame_rate));
      try {
        if (o.all) {
          ex = export_walking(s, f, *rings.at(f.type), streams, bar, export_settings(o.out));
        } else {
          RingStream ring(s.source(), *listed_in[i], listing_newest_sector(s, f.type),
                          {f.start_sector});
          ex = export_walking(s, f, ring, streams, bar, export_settings(o.out));
        }
      } catch (const ToolError& e) {
        // With --all a recording that cannot be written must not keep the
        // others from being written.
        if (!o.all || e.code() != kExitFailure) throw;
        bar->break_line();
        fmt::print(stderr, "kovcard: {}: {}\n", shown, e.what());
        failed = true;
        continue;
      }
    }
    // The report follows on a line of its own; the job's bar goes on below it.
    if (job) job->break_line();
    fmt::print("{}: {} packets in {} blocks (ends at: {})\n", shown, ex.packets, f.blocks.size(),
               walk_end_text(f.end));
    if (!print_exported(ex.result, "  ")) failed = true;
    note_outputs(manifest, hashes, f.name, f.type, f.start_sector, ex);
    tally.report(shown, ex.verdict);
  }
  if (job) job->finish();
  rings.clear();  // no read ahead runs while the manifest is made
  tally.finish();
  manifest.finished_utc = utc_now();
  note_recorded_times(manifest, o.clock);
  folder.watch(nullptr);
  write_manifest(folder, manifest_name, s, manifest);
  fmt::print("manifest: {} and {}\n", folder.shown(manifest_name + ".json"),
             folder.shown(manifest_name + ".dfxml"));
  const int skipped = report_skipped(folder, o.out);
  if (failed) return kExitFailure;
  // Lost footage weighs more than an output left as it was.
  return tally.all_complete() ? skipped : kExitIncomplete;
}

Runner setup(CLI::App& app) {
  auto o = std::make_shared<Options>();
  CLI::App* sub = add_command(app, "export", "Write recordings out as MP4 files and native streams",
      "Writes <name>.mp4 with a video track per H.264/H.265 channel, every frame at the time its\n"
      "packet stamp gives, and the native streams beside it: <name>_ch<C>_kind1.h264 (.h265, or\n"
      ".bin when neither) and the other packets, e.g. audio, as <name>_ch<C>_kind<K>.pkts.\n"
      "A recording is exactly its own blocks, never a packet of the next file. Every recording\n"
      "kovcard ls lists can be exported, the partly overwritten oldest one included. Each ends\n"
      "with its verdict: complete, partial (what is missing and why) or failed; exit status 9\n"
      "when any was not complete.\n"
      "Examples:\n"
      "  kovcard export card.img E01_20261222_100001 -o out/\n"
      "  kovcard export /dev/sdb --all --type E -o out/ --force\n"
      "  kovcard export card.img E01_20261222_100001 --channel 0 -o - | ffplay -f h264 -\n"
      "Files are made under a temporary name and renamed into place when complete; an existing\n"
      "output stops a single export, and is skipped (and named at the end) by --all.\n");
  add_card_options(sub, o->card);
  sub->add_option("NAME", o->names, "recordings to export, as kovcard ls shows them");
  sub->add_flag("--all", o->all, "export every recording (of --type, if given)");
  sub->add_option("--type", o->type, "with --all: only this type (E, R, P or M)");
  add_output_options(sub, o->out);
  add_clock_options(sub, o->clock);
  sub->add_option("--from", o->from,
                  "with --to: join the recordings (of --type, default E) that cover this stretch "
                  "into the one MP4 -o names, from the last keyframe at or before this time");
  sub->add_option("--to", o->to, "the end of the stretch (YYYY-MM-DD HH:MM:SS)");
  sub->add_option("--channel", o->channel, "with -o -: the channel of the stream (default 0)")
      ->check(CLI::Range(0, 255));
  sub->add_option("--kind", o->kind,
                  "with -o -: the kind of the stream (default: the channel's first)")
      ->check(CLI::Range(0, 255));
  return [o] { return run(*o); };
}

}  // namespace
}  // namespace kovcard

KOVCARD_COMMAND(50, kovcard::setup)
