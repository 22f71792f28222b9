#include "tools/kovcard/stream_export.h"

#include <fmt/core.h>

#include "records/layout.h"
#include "tools/kovcard/errors.h"
#include "tools/kovcard/ffmpeg.h"

namespace kovcard {

namespace {
constexpr uint32_t kDefaultFrameRate = 30;
}  // namespace

bool looks_like_h264(const uint8_t* p, uint32_t size) {
  uint32_t at = 0;
  if (size >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1)
    at = 4;
  else if (size >= 3 && p[0] == 0 && p[1] == 0 && p[2] == 1)
    at = 3;
  else
    return false;
  if (at >= size) return false;
  uint8_t nal = p[at];
  uint8_t type = nal & 0x1F;
  return (nal & 0x80) == 0 && type >= 1 && type <= 23;
}

// ---- FolderStreams ----

FolderStreams::FolderStreams(OutputFolder& folder, std::string base_name, uint32_t frame_rate,
                             bool mp4)
    : folder_(folder), base_(std::move(base_name)), frame_rate_(frame_rate), mp4_(mp4) {}

FolderStreams::~FolderStreams() = default;  // outputs never finished are removed

ByteSink* FolderStreams::begin(const ExportedStream& stream) {
  const std::string stem = fmt::format("{}_ch{}_kind{}", base_, stream.channel, stream.kind);
  const std::string raw = stem + (stream.h264 ? ".h264" : ".bin");
  Files f;
  // Both names are settled before a byte is written: an existing MP4 stops
  // (or skips) as early as an existing stream file.
  f.raw = folder_.create(raw);
  f.raw_wanted = f.raw != nullptr;
  if (stream.h264 && mp4_) f.mp4 = folder_.create(stem + ".mp4");
  if (!f.raw_wanted && !f.mp4) return nullptr;
  // The MP4 is made from the stream file: without a stream file of its own
  // to place, the stream is written to a scratch file that is never placed.
  if (!f.raw) f.raw = folder_.create_scratch(raw);
  ByteSink* sink = f.raw.get();
  files_[{stream.channel, stream.kind}] = std::move(f);
  return sink;
}

void FolderStreams::finish(ExportResult& result) {
  std::optional<std::string> ffmpeg;
  bool looked = false;
  for (ExportedStream& st : result.streams) {
    auto it = files_.find({st.channel, st.kind});
    if (it == files_.end()) continue;
    Files& f = it->second;
    if (f.mp4) {
      if (!looked) {
        ffmpeg = find_on_path("ffmpeg");
        looked = true;
      }
      if (!ffmpeg) {
        result.ffmpeg_missing = true;
        f.mp4.reset();
      } else {
        const uint32_t rate = frame_rate_ ? frame_rate_ : kDefaultFrameRate;
        // The camera's frames carry no container timing: the file's frame
        // rate gives each frame its time, the stream itself is copied.
        // ffmpeg gets the two open files as descriptors 3 and 4, never a
        // name: nothing from the card reaches its command line, and it
        // writes only into the file made for it. -copyinkf keeps the
        // pictures in front of the first key frame: a recording whose
        // first blocks were overwritten has lost its key frame, and its
        // remaining pictures are all it has.
        int rc = run_program(*ffmpeg,
                             {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y",
                              "-f", "h264", "-framerate", std::to_string(rate), "-i",
                              "file:/proc/self/fd/3", "-c", "copy", "-copyinkf", "-f", "mp4", "-movflags",
                              "+faststart", "file:/proc/self/fd/4"},
                             {f.raw->fd(), f.mp4->write_fd()});
        if (rc == 0) {
          if (f.mp4->commit()) {
            st.mp4 = folder_.shown(f.mp4->name());
            st.mp4_name = f.mp4->name();
          }
        } else {
          result.failures.push_back(fmt::format("ffmpeg could not make {} (exit status {})",
                                                folder_.shown(f.mp4->name()), rc));
        }
        f.mp4.reset();  // removed unless placed
      }
    }
    if (f.raw_wanted && f.raw->commit()) {
      st.raw = folder_.shown(f.raw->name());
      st.raw_name = f.raw->name();
    }
    f.raw.reset();
  }
}

// ---- SingleStream ----

ByteSink* SingleStream::begin(const ExportedStream& stream) {
  if (chosen_ || stream.channel != channel_ || (kind_ && stream.kind != *kind_)) return nullptr;
  chosen_ = std::make_pair(stream.channel, stream.kind);
  return &sink_;
}

bool camera_stream(uint8_t channel, uint8_t kind) {
  return channel <= kov::layout::kMaxPacketChannel && kind <= kov::layout::kMaxPacketKind;
}

// ---- StreamExporter ----

void StreamExporter::add(uint8_t channel, uint8_t kind, const uint8_t* payload, uint32_t size) {
  if (!all_kinds_ && !camera_stream(channel, kind)) {
    ++left_out_;
    return;
  }
  auto key = std::make_pair(channel, kind);
  auto it = streams_.find(key);
  if (it == streams_.end()) {
    Stream s;
    s.info.channel = channel;
    s.info.kind = kind;
    s.info.h264 = looks_like_h264(payload, size);
    s.sink = destination_.begin(s.info);
    it = streams_.emplace(key, s).first;
  }
  Stream& s = it->second;
  if (!s.sink) return;
  if (size > 0) s.sink->write(payload, size);
  s.info.bytes += size;
  s.info.packets += 1;
}

ExportResult StreamExporter::finish() {
  ExportResult result;
  if (finished_) return result;
  finished_ = true;
  result.left_out = left_out_;
  for (auto& [key, s] : streams_)
    if (s.sink) result.streams.push_back(s.info);
  destination_.finish(result);
  return result;
}

}  // namespace kovcard
