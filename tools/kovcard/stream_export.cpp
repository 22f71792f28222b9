/*
 * Sorts a recording's packets into streams keyed by channel and kind, and writes each packet
 * straight to its stream's sink as it arrives. The exporter asks the destination for a sink at a
 * stream's first packet and keeps the bare pointer, while the destination owns the output behind
 * it. H.264 and H.265 packets also go to the destination a second time, for the MP4. Outputs get
 * their final place only in finish(), which also releases the sinks of a folder, so no packet may
 * be added after it.
 */
#include "tools/kovcard/stream_export.h"

#include <fmt/core.h>

#include "records/layout.h"
#include "tools/kovcard/card_text.h"
#include "tools/kovcard/errors.h"
#include "tools/kovcard/packet_records.h"
#include "tools/kovcard/recording_time.h"

namespace kovcard {
namespace {

constexpr uint8_t kVideoKind = 1;
// All channels in one MP4 (the key of mp4s_ when channels are not split).
constexpr int kAllChannels = -1;

// The records flag is tested before the codec, so a .pkts stream never depends on its codec field.
const char* native_extension(const ExportedStream& s) {
  if (s.records) return ".pkts";
  switch (s.codec) {
    case VideoCodec::kH264: return ".h264";
    case VideoCodec::kH265: return ".h265";
    case VideoCodec::kNone: break;
  }
  return ".bin";
}

}  // namespace

Mp4Tags recording_tags(const std::string& name) {
  Mp4Tags t;
  // Shown as every name from the card is: the name goes into the MP4 as its title.
  t.title = card_text(reinterpret_cast<const uint8_t*>(name.data()), name.size());
  // E01_20261222_100001 gives 2026-12-22T10:00:01Z; a name without a valid time leaves the
  // creation time unset.
  if (std::optional<int64_t> start = start_time_from_name(name)) t.creation_time = iso_time(*start);
  return t;
}

// ---- FolderStreams ----

FolderStreams::FolderStreams(OutputFolder& folder, std::string base_name, Mp4Options mp4)
    : folder_(folder), base_(std::move(base_name)), mp4_(std::move(mp4)) {}

FolderStreams::~FolderStreams() = default;  // outputs never finished are removed

ByteSink* FolderStreams::begin(const ExportedStream& stream) {
  const std::string name =
      fmt::format("{}_ch{}_kind{}{}", base_, stream.channel, stream.kind, native_extension(stream));
  std::unique_ptr<OutputFile> f = folder_.create(name);
  // The MP4's name is settled as early as the stream's: an existing MP4
  // stops (or skips) before a byte is written.
  if (stream.kind == kVideoKind && stream.codec != VideoCodec::kNone) mp4_for(stream.channel);
  // Tested only after mp4_for(), so a native file that is skipped does not keep its channel out of
  // the MP4.
  if (!f) return nullptr;
  ByteSink* sink = f.get();
  files_[{stream.channel, stream.kind}] = std::move(f);
  return sink;
}

FolderStreams::Mp4Out* FolderStreams::mp4_for(uint8_t channel) {
  if (!mp4_.make) return nullptr;
  const int key = mp4_.split_channels ? channel : kAllChannels;
  auto it = mp4s_.find(key);
  // An entry without a file records that the MP4 was skipped, so later packets do not ask the
  // folder again.
  if (it != mp4s_.end()) return it->second.file ? &it->second : nullptr;
  Mp4Out& out = mp4s_[key];
  // With split channels, channel 3 has key 3 and <base>_ch3.mp4; otherwise every channel shares
  // key -1 and <base>.mp4.
  out.file_name = mp4_.split_channels ? fmt::format("{}_ch{}.mp4", base_, channel) : base_ + ".mp4";
  out.file = folder_.create(out.file_name);
  if (!out.file) return nullptr;
  Mp4Plan plan;
  plan.ticks_per_second = mp4_.stamp_ticks_per_second;
  plan.frame_rate = mp4_.frame_rate;
  plan.tags = recording_tags(mp4_.name);
  OutputFolder* folder = &folder_;
  const std::string scratch_name = out.file_name;
  out.builder = std::make_unique<Mp4Builder>(
      *out.file, [folder, scratch_name] { return folder->create_scratch(scratch_name); }, plan);
  return &out;
}

void FolderStreams::video(uint8_t channel, uint32_t stamp, const uint8_t* payload, uint32_t size) {
  if (Mp4Out* out = mp4_for(channel)) out->builder->add(channel, stamp, payload, size);
}

void FolderStreams::finish(ExportResult& result) {
  for (ExportedStream& st : result.streams) {
    auto it = files_.find({st.channel, st.kind});
    if (it == files_.end()) continue;
    // raw and raw_name stay empty unless the commit succeeds, which is how the result tells that
    // no file was placed.
    if (it->second->commit()) {
      st.raw = folder_.shown(it->second->name());
      st.raw_name = it->second->name();
    }
    if (!st.records && st.codec == VideoCodec::kNone && st.kind == kVideoKind)
      result.notes.push_back(fmt::format(
          "channel {} kind {}: not H.264 or H.265 (its first packet holds no Annex B picture of "
          "either); kept as its native file only",
          st.channel, st.kind));
  }
  files_.clear();
  for (auto& [key, out] : mp4s_) {
    if (!out.file) continue;
    ExportedMp4 m;
    m.shown = folder_.shown(out.file_name);
    m.name = out.file_name;
    // The builder writes into out.file, so it has to finish before that file is committed.
    m.result = out.builder->finish();
    for (const std::string& n : m.result.notes) result.notes.push_back(n);
    if (!m.result.error.empty()) {
      result.failures.push_back(fmt::format("{}: {}", m.shown, m.result.error));
    } else if (!m.result.written) {
      result.notes.push_back(fmt::format("{} not made: no channel showed a keyframe with its "
                                         "parameter sets", m.shown));
    } else if (out.file->commit()) {
      result.mp4s.push_back(std::move(m));
    }
    out.file.reset();  // removed unless placed
  }
  mp4s_.clear();
}

// ---- SingleStream ----

ByteSink* SingleStream::begin(const ExportedStream& stream) {
  // The first matching stream takes the sink for good; with no kind given, later kinds of the same
  // channel are refused, so streams never mix.
  if (chosen_ || stream.channel != channel_ || (kind_ && stream.kind != *kind_)) return nullptr;
  chosen_ = std::make_pair(stream.channel, stream.kind);
  return &sink_;
}

bool camera_stream(uint8_t channel, uint8_t kind) {
  return channel <= kov::layout::kMaxPacketChannel && kind <= kov::layout::kMaxPacketKind;
}

// ---- StreamExporter ----

void StreamExporter::add(uint8_t channel, uint8_t kind, uint8_t sub_kind, uint32_t stamp,
                         const uint8_t* payload, uint32_t size) {
  if (!settings_.all_kinds && !camera_stream(channel, kind)) {
    ++left_out_;
    return;
  }
  auto key = std::make_pair(channel, kind);
  auto it = streams_.find(key);
  if (it == streams_.end()) {
    Stream s;
    s.info.channel = channel;
    s.info.kind = kind;
    s.info.records = kind != kVideoKind;
    // The first payload settles the codec for the whole stream; later packets are not examined
    // again.
    if (!s.info.records) s.info.codec = detect_codec(payload, size);
    s.sink = destination_.begin(s.info);
    if (s.sink && s.info.records) {
      auto h = packet_record_file_header(channel, kind, settings_.stamp_ticks_per_second);
      // Written once, ahead of any packet, and counted in bytes so that last_at() stays a true
      // file offset.
      s.sink->write(h.data(), h.size());
      s.info.bytes += h.size();
    }
    // Stored even when the sink is null, so begin() is called once per stream.
    it = streams_.emplace(key, s).first;
  }
  Stream& s = it->second;
  // Comes before the sink test, so the MP4 still gets packets whose native file is not written.
  if (!s.info.records && s.info.codec != VideoCodec::kNone)
    destination_.video(channel, stamp, payload, size);
  if (!s.sink) return;
  if (s.info.records) {
    auto h = packet_record_header(stamp, sub_kind, size);
    s.sink->write(h.data(), h.size());
    s.info.bytes += h.size();
  }
  // Taken after the record header, so it points at the payload. Video packets of 100 and 50 bytes
  // begin at 0 and 100, leaving bytes at 150.
  s.last_at = s.info.bytes;
  if (size > 0) s.sink->write(payload, size);
  s.info.bytes += size;
  s.info.packets += 1;
}

std::optional<uint64_t> StreamExporter::last_at(uint8_t channel, uint8_t kind) const {
  auto it = streams_.find({channel, kind});
  if (it == streams_.end() || !it->second.sink) return std::nullopt;
  return it->second.last_at;
}

ExportResult StreamExporter::finish() {
  ExportResult result;
  // A second call returns an empty result and leaves the destination alone.
  if (finished_) return result;
  finished_ = true;
  result.left_out = left_out_;
  for (auto& [key, s] : streams_)
    if (s.sink) result.streams.push_back(s.info);
  destination_.finish(result);
  return result;
}

}  // namespace kovcard
