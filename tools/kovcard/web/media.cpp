#include "tools/kovcard/web/media.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include <fmt/core.h>

#include "tools/kovcard/demo_clip.h"
#include "tools/kovcard/errors.h"
#include "tools/kovcard/export_recording.h"
#include "tools/kovcard/lookup.h"
#include "tools/kovcard/output_folder.h"
#include "tools/kovcard/stream_export.h"

namespace kovcard::web {
namespace fs = std::filesystem;
namespace {

constexpr uint8_t kVideoKind = 1;
// The frame rate export's MP4 gives a file whose entry names none.
constexpr uint32_t kDefaultFrameRate = 30;

// A folder of our own for export's files while they are read back; removed
// with everything in it when it goes out of scope.
class ScratchFolder {
 public:
  ScratchFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string templ = fmt::format("{}/kovcard-serve-XXXXXX", base && *base ? base : "/tmp");
    if (!::mkdtemp(templ.data()))
      throw ToolError(kExitFailure, "cannot make a scratch folder for the MP4");
    path_ = templ;
  }
  ~ScratchFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

uint64_t RecordingMedia::memory_bytes() const {
  uint64_t n = 0;
  for (const ChannelMedia& c : channels) n += c.mp4.size() + c.frames.size() * sizeof(FrameRow);
  return n;
}

// Today the MP4 of each channel is the one export makes (its H.264 stream
// copied into MP4 at the file's frame rate), so frame i plays at i / rate.
std::shared_ptr<const RecordingMedia> make_media(CardSession& s, const ListedRecording& r) {
  auto media = std::make_shared<RecordingMedia>();
  const kov::SectorRange ring = ring_of(s, r.type);
  const kov::SectorSource read = s.source();
  const double rate = r.frame_rate ? r.frame_rate : kDefaultFrameRate;

  std::map<uint8_t, ChannelMedia> channels;
  std::vector<uint8_t> image;
  for (const BlockRef& b : r.blocks) {
    for_each_packet(read, b, ring, image, [&](const Packet& p) {
      if (p.kind != kVideoKind) return;
      ChannelMedia& c = channels[p.channel];
      c.channel = p.channel;
      FrameRow row;
      row.time = static_cast<double>(c.frames.size()) / rate;
      row.stamp = p.stamp;
      row.block_sector = p.block_sector;
      row.offset = p.offset;
      row.size = p.size;
      row.key = is_key_frame(std::vector<uint8_t>(p.payload, p.payload + p.size));
      c.frames.push_back(row);
    });
  }

  // Export into a scratch folder of our own, exactly as `kovcard export`
  // writes a recording, and keep what it made.
  ScratchFolder scratch;
  OutputFolder folder(scratch.path().string(), OnExisting::kRefuse);
  const std::string base = folder.recording_base(r.name, r.start_sector);
  FolderStreams destination(folder, base, r.frame_rate, true);
  RecordingExport ex = export_recording(s, r, destination, nullptr);
  media->verdict = ex.verdict;
  for (const ExportedStream& e : ex.result.streams) {
    const std::string stem = fmt::format("{}_ch{}_kind{}", base, e.channel, e.kind);
    media->streams.push_back({e.channel, e.kind, e.h264, e.bytes, e.packets, stem + (e.h264 ? ".h264" : ".bin")});
    if (e.kind != kVideoKind || !channels.count(e.channel) || !e.mp4) continue;
    ChannelMedia& c = channels[e.channel];
    c.mp4_name = stem + ".mp4";
    c.mp4 = read_file(scratch.path() / c.mp4_name);
  }
  if (ex.result.ffmpeg_missing) media->problems.push_back("ffmpeg is missing: no MP4 was made");
  for (const std::string& failure : ex.result.failures) media->problems.push_back(failure);
  for (auto& [channel, c] : channels) media->channels.push_back(std::move(c));
  return media;
}

NativeStream::NativeStream(CardSession& s, const ListedRecording& r, uint8_t channel, uint8_t kind)
    : s_(s), ring_(ring_of(s, r.type)), blocks_(r.blocks), channel_(channel), kind_(kind) {}

bool NativeStream::next(std::string& out) {
  if (at_ >= blocks_.size()) return false;
  const BlockRef& b = blocks_[at_++];
  // A block that cannot be read gives what export gives for it: the
  // packets before the damage, if any.
  for_each_packet(s_.source(), b, ring_, image_, [&](const Packet& p) {
    if (p.channel == channel_ && p.kind == kind_)
      out.append(reinterpret_cast<const char*>(p.payload), p.size);
  });
  return true;
}

}  // namespace kovcard::web
