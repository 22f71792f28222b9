#include "tools/kovcard/joined_export.h"

#include <fmt/core.h>

#include <algorithm>
#include <map>

#include "tools/kovcard/export_recording.h"
#include "tools/kovcard/listing.h"
#include "tools/kovcard/lookup.h"
#include "tools/kovcard/recording_time.h"
#include "tools/kovcard/stream_export.h"

namespace kovcard {
namespace {

// Feeds one recording's video packets to the joined MP4, each at its
// recording's offset on the time line plus its stamp less the recording's
// first video stamp. Writes no native stream.
class JoinedVideo : public StreamDestination {
 public:
  JoinedVideo(Mp4Builder& builder, int64_t offset) : builder_(builder), offset_(offset) {}
  ByteSink* begin(const ExportedStream&) override { return nullptr; }
  void video(uint8_t channel, uint32_t stamp, const uint8_t* payload, uint32_t size) override {
    if (!first_) first_ = stamp;
    builder_.add(channel, offset_ + (int64_t{stamp} - int64_t{*first_}), payload, size);
  }
  void finish(ExportResult&) override {}

 private:
  Mp4Builder& builder_;
  int64_t offset_;
  std::optional<uint32_t> first_;
};

}  // namespace

JoinedExport export_joined(CardSession& s, uint32_t type, int64_t from, int64_t to,
                           OutputFolder& folder, const std::string& file_name,
                           uint32_t stamp_ticks_per_second) {
  JoinedExport out;
  struct Timed {
    int64_t start;
    ListedRecording row;
  };
  std::vector<Timed> timed;
  // Each recording is walked while its blocks are read (export_walking),
  // the ring read as a stream.
  const TypeListing listing = list_card_type_for_stream(s, type);
  for (const ListedRecording& r : listing.rows)
    if (std::optional<int64_t> start = start_time_from_name(r.name)) timed.push_back({*start, r});
  std::stable_sort(timed.begin(), timed.end(),
                   [](const Timed& a, const Timed& b) { return a.start < b.start; });
  // From the last recording that started at or before `from` (it may run
  // into the stretch; else the first after it) to the last that starts by `to`.
  size_t first = 0;
  for (size_t i = 0; i < timed.size(); ++i)
    if (timed[i].start <= from) first = i;
  std::vector<Timed*> chosen;
  std::vector<uint32_t> reading;
  for (size_t i = first; i < timed.size() && timed[i].start <= to; ++i) {
    chosen.push_back(&timed[i]);
    reading.push_back(timed[i].row.start_sector);
  }
  if (chosen.empty()) return out;

  const int64_t base = chosen.front()->start;
  const int64_t tick = stamp_ticks_per_second;
  std::unique_ptr<OutputFile> file = folder.create(file_name);
  if (!file) return out;  // exists and is skipped
  Mp4Plan plan;
  plan.ticks_per_second = stamp_ticks_per_second;
  plan.frame_rate = chosen.front()->row.frame_rate;
  plan.from = (from - base) * tick;
  plan.to = (to - base) * tick;
  plan.tags.title = fmt::format("{} to {}", iso_time(from), iso_time(to));
  plan.time_zero = base;
  Mp4Builder builder(
      *file, [&folder, file_name] { return folder.create_scratch(file_name); }, plan);
  ExportSettings settings;
  settings.stamp_ticks_per_second = stamp_ticks_per_second;
  RingStream ring(s.source(), listing, listing_newest_sector(s, type), reading);
  for (Timed* t : chosen) {
    JoinedVideo video(builder, (t->start - base) * tick);
    RecordingExport ex = export_walking(s, t->row, ring, video, nullptr, settings);
    out.used.push_back(t->row.name);
    if (!ex.verdict.complete())
      out.notes.push_back(fmt::format("{}: {}", t->row.name, kov::verdict_text(ex.verdict)));
  }
  out.result = builder.finish();
  for (const std::string& n : out.result.notes) out.notes.push_back(n);
  if (out.result.written && out.result.error.empty() && file->commit())
    out.shown = folder.shown(file_name);
  return out;
}

}  // namespace kovcard
