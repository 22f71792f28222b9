// kovcard thumbs: pictures of a recording's video, one frame every N
// seconds as JPEG (the first, at time 0, is the recording's thumbnail), and
// with --sheet one contact sheet with the time under each frame.
#include <fmt/core.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

#include "tools/kovcard/card_session.h"
#include "tools/kovcard/command.h"
#include "tools/kovcard/errors.h"
#include "tools/kovcard/export_recording.h"
#include "tools/kovcard/frame_pictures.h"
#include "tools/kovcard/hashing.h"
#include "tools/kovcard/lookup.h"
#include "tools/kovcard/options.h"
#include "tools/kovcard/provenance.h"
#include "tools/kovcard/text.h"
#include "tools/kovcard/timeline.h"

namespace kovcard {
namespace {

struct Options {
  CardChoice card;
  std::vector<std::string> names;
  std::string folder = ".";
  bool force = false, skip_existing = false;
  double every = 10;
  bool sheet = false;
  // Divides stamp ticks into seconds: it scales --every into ticks and turns each picture's ticks
  // back into seconds for the printed list.
  uint32_t stamp_hz = kDefaultStampTicksPerSecond;
  ClockOptions clock;  // recorded in the manifest
};

// Hands everything on to the pictures and hashes each video stream they
// are made from, byte for byte as export writes it as a native stream
// (which thumbs does not write): the pictures' manifest entries name it.
class NativeVideoHashes : public StreamDestination {
 public:
  // Keeps only a reference, so the wrapped destination must outlive this object; run() declares
  // the pictures first for that reason.
  explicit NativeVideoHashes(StreamDestination& inner) : inner_(inner) {}
  // The inner destination is asked first, so it sees each stream whether or not it is hashed. Only
  // the plain video stream (kind 1, not records, with a known codec) gets a hashing sink in front
  // of the inner one. The returned pointer stays owned by streams_, and a second begin for the
  // same channel would replace that sink and its hash.
  ByteSink* begin(const ExportedStream& stream) override {
    ByteSink* next = inner_.begin(stream);
    if (stream.records || stream.kind != 1 || stream.codec == VideoCodec::kNone) return next;
    auto& h = streams_[stream.channel];
    h = std::make_unique<Hashing>();
    h->next = next;
    return h.get();
  }
  // Passed on unhashed: the digest covers only the bytes written to the sink that begin()
  // returned.
  void video(uint8_t channel, uint32_t stamp, const uint8_t* payload, uint32_t size) override {
    inner_.video(channel, stamp, payload, size);
  }
  void finish(ExportResult& result) override { inner_.finish(result); }
  // {"channel", "kind", "bytes", "sha256", "md5"} of the channel's video,
  // null when it had none.
  nlohmann::json stream_json(uint8_t channel) {
    // Call this only once the export is over, since the first call closes the channel's hash.
    auto it = streams_.find(channel);
    if (it == streams_.end()) return nullptr;
    Hashing& h = *it->second;
    // One channel is asked for repeatedly, once per picture and again for the sheet, so the hash
    // is finished the first time and its result kept. The byte count is taken before finish().
    if (!h.done) {
      h.bytes = h.hash.bytes();
      h.digests = h.hash.finish();
      h.done = true;
    }
    return {{"channel", channel}, {"kind", 1}, {"bytes", h.bytes}, {"sha256", h.digests.sha256},
            {"md5", h.digests.md5}};
  }

 private:
  struct Hashing : ByteSink {
    MultiHash hash;
    // Not owned; null when the inner destination wants no bytes of this stream, which is then
    // hashed all the same.
    ByteSink* next = nullptr;
    bool done = false;
    uint64_t bytes = 0;
    Digests digests;
    void write(const uint8_t* data, size_t size) override {
      hash.update(data, size);
      if (next) next->write(data, size);
    }
  };
  StreamDestination& inner_;
  std::map<uint8_t, std::unique_ptr<Hashing>> streams_;
};

// Takes the options by value because take_card_word may change the card and the names.
int run(Options o) {
  take_card_word(o.card, o.names);  // with --drive the first word is a name
  check_clock_options(o.clock);
  // Checked after take_card_word, which has had its turn at the list by then.
  if (o.names.empty()) throw ToolError(kExitUsage, "thumbs: name the recordings");
  CardSession s(o.card, Access::kReadOnly);
  warn_image_cut(s);
  // Each recording is walked while its blocks are read, its ring read as
  // a stream (export_walking).
  UnwalkedListings listings(s);
  // The rows are copies, as export_walking takes its recording by mutable reference and fills it
  // in during the walk. The listings are only pointed to, so `listings` has to stay alive through
  // the loop below. All names are looked up before the output folder is set up.
  std::vector<ListedRecording> chosen;
  std::vector<const TypeListing*> listed_in;
  for (const std::string& name : o.names) {
    auto [listing, row] = listings.find(name);
    chosen.push_back(listing->rows[row]);
    listed_in.push_back(listing);
  }
  OutputFolder folder(o.folder, o.force           ? OnExisting::kReplace
                                : o.skip_existing ? OnExisting::kSkip
                                                  : OnExisting::kRefuse);
  // Every picture hashed as it is written; the run's manifest beside them.
  OutputHashes hashes;
  folder.watch(&hashes);
  Manifest manifest;
  manifest.started_utc = utc_now();
  const std::string manifest_name = manifest_stem(folder);
  bool failed = false;
  for (size_t i = 0; i < chosen.size(); ++i) {
    ListedRecording& f = chosen[i];
    PictureOptions p;
    p.ticks_per_second = o.stamp_hz;
    // At least one tick, since rounding can give zero: 10 s at 1000 ticks per second is 10000, but
    // 0.001 s at 100 is 0.1, which rounds to 0 and is raised to 1.
    p.every_ticks = std::max<int64_t>(1, std::llround(o.every * o.stamp_hz));
    p.frame_rate = f.frame_rate;
    p.sheet = o.sheet;
    FramePictures pictures(folder, folder.recording_base(f.name, f.entry_start), p);
    ExportSettings settings;
    settings.stamp_ticks_per_second = o.stamp_hz;
    // Sits between the export and the pictures: export_walking writes to it, and it passes
    // everything to `pictures`.
    NativeVideoHashes natives(pictures);
    // Declared outside the block so that the result outlives the ring stream, which is gone before
    // the outputs are reported.
    RecordingExport ex;
    {
      // Only this recording's start is given as the reading order, so reading ahead stops at the
      // next listed start or the write position instead of running on into a neighbour.
      RingStream ring(s.source(), *listed_in[i], listing_newest_sector(s, f.type),
                      {f.start_sector});
      ex = export_walking(s, f, ring, natives, nullptr, settings);
    }
    // Each picture is a converted copy of its channel's video; the sheet of
    // every channel it shows.
    auto copy = [&](const std::string& name, const std::vector<uint8_t>& channels) {
      // Runs only after the export: the verdict, the picture's digests and the channel hashes are
      // final by then.
      ManifestOutput out;
      out.file = name;
      out.converted = true;
      out.kind = 1;
      out.recording = f.name;
      out.type = f.type;
      out.start_sector = f.start_sector;
      out.verdict = verdict_json(ex.verdict);
      out.channels = channels;
      out.native_streams = nlohmann::json::array();
      // derived_from and native_streams grow together, so entry n of both is about the same
      // channel; the stream entry is null if that channel had no hashed video.
      for (uint8_t c : channels) {
        out.derived_from.push_back(fmt::format("channel {} video (native stream, not written)", c));
        out.native_streams.push_back(natives.stream_json(c));
      }
      out.digests = hashes.digests(name);
      manifest.outputs.push_back(out);
    };
    // Each channel once, in the order its first picture appears: pictures on channels 0, 0, 1, 1
    // give {0, 1}.
    std::vector<uint8_t> shown_channels;
    for (const WrittenPicture& w : pictures.pictures()) {
      copy(w.name, {w.channel});
      if (std::find(shown_channels.begin(), shown_channels.end(), w.channel) == shown_channels.end())
        shown_channels.push_back(w.channel);
    }
    if (!pictures.sheet_name().empty()) copy(pictures.sheet_name(), shown_channels);
    const std::string shown = shown_name(f.name);
    fmt::print("{}: {} pictures\n", shown, pictures.pictures().size());
    // The cast keeps the fraction: 2500 ticks at 1000 per second print as 2.500 s, where integer
    // division would give 2.
    for (const WrittenPicture& w : pictures.pictures())
      fmt::print("  channel {} at {:.3f} s: {}\n", w.channel,
                 static_cast<double>(w.ticks) / o.stamp_hz, w.shown);
    if (!pictures.sheet().empty()) fmt::print("  sheet: {}\n", pictures.sheet());
    for (const std::string& n : ex.result.notes) fmt::print("  {}\n", n);
    // A failure reported here does not end the run: the remaining recordings are still exported,
    // and the exit code becomes kExitFailure at the end. An incomplete verdict is only printed and
    // leaves the exit code alone.
    for (const std::string& msg : ex.result.failures) {
      fmt::print(stderr, "kovcard: {}\n", msg);
      failed = true;
    }
    if (!ex.verdict.complete())
      fmt::print("  {}: {}\n", shown, kov::verdict_text(ex.verdict));
  }
  manifest.finished_utc = utc_now();
  note_recorded_times(manifest, o.clock);
  // Detached before the manifest is written, so its own files do not go through the picture
  // hashes.
  folder.watch(nullptr);
  // A run that wrote no picture leaves the folder as it was.
  if (!manifest.outputs.empty()) {
    write_manifest(folder, manifest_name, s, manifest);
    fmt::print("manifest: {} and {}\n", folder.shown(manifest_name + ".json"),
               folder.shown(manifest_name + ".dfxml"));
  }
  const std::vector<std::string>& skipped = folder.skipped();
  if (!skipped.empty()) {
    fmt::print("{} outputs exist and were left as they are:\n", skipped.size());
    for (const std::string& name : skipped) fmt::print("  {}\n", folder.shown(name));
  }
  return failed ? kExitFailure : kExitOk;
}

Runner setup(CLI::App& app) {
  // Shared because CLI11 writes into these fields while parsing, after setup has returned; the
  // returned runner holds the pointer and keeps them alive until then.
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
  // The lower bound of 0.001 s is exactly one tick at the default 1000 ticks per second.
  sub->add_option("--every", o->every, "seconds of video between pictures (default 10)")
      ->check(CLI::Range(0.001, 86400.0));
  sub->add_flag("--sheet", o->sheet, "also one contact sheet per recording");
  // Starts at 1 because run() divides by this value.
  sub->add_option("--stamp-hz", o->stamp_hz,
                  "ticks per second of the packets' stamps (default 1000: milliseconds)")
      ->check(CLI::Range(1u, 10000000u));
  add_clock_options(sub, o->clock);
  return [o] { return run(*o); };
}

}  // namespace
}  // namespace kovcard

// Registers during static initialisation, before main() runs; 52 sorts it behind serve's 45 in
// --help.
KOVCARD_COMMAND(52, kovcard::setup)
