#include "tools/kovcard/stream_export.h"

#include <fmt/core.h>

#include "tools/kovcard/errors.h"
#include "tools/kovcard/packet_records.h"
#include "tools/kovcard/recording_time.h"

namespace kovcard {
namespace {

constexpr uint8_t kVideoKind = 1;
// An MP4 up to this size is made in memory and written to its file once.
constexpr size_t kMp4InMemoryBytes = 256u << 20;
// All channels in one MP4 (the key of mp4s_ when channels are not split).
constexpr int kAllChannels = -1;

const char* native_extension(VideoCodec c) {
  switch (c) {
    case VideoCodec::kH264: return ".h264";
    case VideoCodec::kH265: return ".h265";
    case VideoCodec::kNone: break;
  }
  return ".bin";
}

void write_all(OutputFile& f, const uint8_t* data, size_t size) {
  if (size > 0 && !f.write(data, size))
    throw ToolError(kExitFailure, fmt::format("cannot write {}", f.path().string()));
}

void refuse_existing(const ExportOptions& o, const std::string& name) {
  if (!o.force && output_exists(o.folder, name))
    throw ToolError(kExitOutputExists,
                    fmt::format("{} exists; give --force to overwrite it", (o.folder / name).string()));
}

// Printable ASCII only: the name goes into the MP4 as its title.
std::string printable(const std::string& s) {
  std::string out;
  for (char c : s) out += (c >= 0x20 && c < 0x7F) ? c : '?';
  return out;
}

}  // namespace

Mp4Tags recording_tags(const std::string& name) {
  Mp4Tags t;
  t.title = printable(name);
  if (std::optional<int64_t> start = start_time_from_name(name)) t.creation_time = iso_time(*start);
  return t;
}

std::string safe_file_name(const std::string& name) {
  std::string s;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_' || c == '.';
    s += ok ? c : '_';
  }
  if (s.empty() || s == "." || s == "..") s = "recording";
  return s;
}

StreamExporter::StreamExporter(ExportOptions options) : options_(std::move(options)) {
  make_output_folder(options_.folder);
  if (options_.mp4 && !options_.split_channels) refuse_existing(options_, options_.base_name + ".mp4");
}

StreamExporter::~StreamExporter() = default;

StreamExporter::Mp4Out& StreamExporter::mp4_for(uint8_t channel) {
  const int key = options_.split_channels ? channel : kAllChannels;
  auto it = mp4s_.find(key);
  if (it != mp4s_.end()) return it->second;
  Mp4Out& out = mp4s_[key];
  out.file_name = options_.split_channels ? fmt::format("{}_ch{}.mp4", options_.base_name, channel)
                                          : options_.base_name + ".mp4";
  refuse_existing(options_, out.file_name);
  Mp4Plan plan;
  plan.ticks_per_second = options_.stamp_ticks_per_second;
  plan.frame_rate = options_.frame_rate;
  plan.tags = recording_tags(options_.name.empty() ? options_.base_name : options_.name);
  Mp4Out* self = &out;
  out.builder = std::make_unique<Mp4Builder>(
      [this, self]() -> ByteSink& {
        self->file = open_output(options_.folder, self->file_name, options_.force);
        self->held = std::make_unique<SpillSink>(*self->file, kMp4InMemoryBytes);
        return *self->held;
      },
      plan);
  return out;
}

void StreamExporter::add(uint8_t channel, uint8_t kind, uint8_t sub_kind, uint32_t stamp,
                         const uint8_t* payload, uint32_t size) {
  auto key = std::make_pair(channel, kind);
  auto it = streams_.find(key);
  if (it == streams_.end()) {
    Open s;
    s.info.channel = channel;
    s.info.kind = kind;
    s.info.records = kind != kVideoKind;
    if (!s.info.records) s.info.codec = detect_codec(payload, size);
    std::string name = fmt::format("{}_ch{}_kind{}{}", options_.base_name, channel, kind,
                                   s.info.records ? ".pkts" : native_extension(s.info.codec));
    s.info.path = options_.folder / name;
    s.file = open_output(options_.folder, name, options_.force);
    if (s.info.records) {
      auto h = packet_record_file_header(channel, kind, options_.stamp_ticks_per_second);
      write_all(*s.file, h.data(), h.size());
      s.info.bytes += h.size();
    }
    it = streams_.emplace(key, std::move(s)).first;
  }
  Open& s = it->second;
  if (s.info.records) {
    auto h = packet_record_header(stamp, sub_kind, size);
    write_all(*s.file, h.data(), h.size());
    s.info.bytes += h.size();
  }
  write_all(*s.file, payload, size);
  s.info.bytes += size;
  s.info.packets += 1;
  if (options_.mp4 && kind == kVideoKind && s.info.codec != VideoCodec::kNone)
    mp4_for(channel).builder->add(channel, stamp, payload, size);
}

ExportResult StreamExporter::finish() {
  ExportResult result;
  if (finished_) return result;
  finished_ = true;
  for (auto& [key, s] : streams_) {
    if (!s.file->close())
      throw ToolError(kExitFailure, fmt::format("cannot write {}", s.info.path.string()));
    if (!s.info.records && s.info.codec == VideoCodec::kNone && options_.mp4)
      result.notes.push_back(fmt::format(
          "channel {} kind {}: not H.264 or H.265 (its first packet holds no Annex B picture of "
          "either); kept as its native file only",
          s.info.channel, s.info.kind));
    result.streams.push_back(s.info);
  }
  for (auto& [key, out] : mp4s_) {
    ExportedMp4 m;
    m.path = options_.folder / out.file_name;
    m.result = out.builder->finish();
    if (out.file && !(out.held->flush() & out.file->close()) && m.result.error.empty())
      m.result.error = "the file could not be completed";
    for (const std::string& n : m.result.notes) result.notes.push_back(n);
    if (!m.result.error.empty())
      result.failures.push_back(fmt::format("{}: {}", m.path.string(), m.result.error));
    else if (!m.result.written)
      result.notes.push_back(fmt::format("{}: not made, no channel showed a keyframe with its "
                                         "parameter sets", m.path.string()));
    if (m.result.written) result.mp4s.push_back(std::move(m));
  }
  return result;
}

}  // namespace kovcard
