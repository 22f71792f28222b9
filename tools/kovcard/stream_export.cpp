#include "tools/kovcard/stream_export.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/core.h>

#include "tools/kovcard/errors.h"
#include "tools/kovcard/ffmpeg.h"

namespace kovcard {
namespace fs = std::filesystem;

namespace {
constexpr uint32_t kDefaultFrameRate = 30;

void check_free(const fs::path& p, bool force) {
  std::error_code ec;
  if (!force && fs::exists(p, ec))
    throw ToolError(kExitOutputExists,
                    fmt::format("{} exists; give --force to overwrite it", p.string()));
}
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
  std::error_code ec;
  fs::create_directories(options_.folder, ec);
  if (ec)
    throw ToolError(kExitFailure, fmt::format("cannot create folder {}: {}",
                                              options_.folder.string(), ec.message()));
}

StreamExporter::~StreamExporter() {
  for (auto& [key, s] : streams_)
    if (s.file) std::fclose(s.file);
}

void StreamExporter::add(uint8_t channel, uint8_t kind, const uint8_t* payload, uint32_t size) {
  auto key = std::make_pair(channel, kind);
  auto it = streams_.find(key);
  if (it == streams_.end()) {
    Open s;
    s.info.channel = channel;
    s.info.kind = kind;
    s.info.h264 = looks_like_h264(payload, size);
    std::string stem = fmt::format("{}_ch{}_kind{}", options_.base_name, channel, kind);
    s.info.raw = options_.folder / (stem + (s.info.h264 ? ".h264" : ".bin"));
    check_free(s.info.raw, options_.force);
    if (s.info.h264 && options_.mp4) check_free(options_.folder / (stem + ".mp4"), options_.force);
    s.file = std::fopen(s.info.raw.c_str(), "wb");
    if (!s.file)
      throw ToolError(kExitFailure,
                      fmt::format("cannot write {}: {}", s.info.raw.string(), std::strerror(errno)));
    it = streams_.emplace(key, s).first;
  }
  Open& s = it->second;
  if (size > 0 && std::fwrite(payload, 1, size, s.file) != size)
    throw ToolError(kExitFailure,
                    fmt::format("cannot write {}: {}", s.info.raw.string(), std::strerror(errno)));
  s.info.bytes += size;
  s.info.packets += 1;
}

ExportResult StreamExporter::finish() {
  ExportResult result;
  if (finished_) return result;
  finished_ = true;
  for (auto& [key, s] : streams_) {
    if (s.file && std::fclose(s.file) != 0) {
      s.file = nullptr;
      throw ToolError(kExitFailure, fmt::format("cannot write {}", s.info.raw.string()));
    }
    s.file = nullptr;
  }
  std::optional<std::string> ffmpeg;
  bool looked = false;
  for (auto& [key, s] : streams_) {
    if (s.info.h264 && options_.mp4) {
      if (!looked) {
        ffmpeg = find_on_path("ffmpeg");
        looked = true;
      }
      if (!ffmpeg) {
        result.ffmpeg_missing = true;
      } else {
        fs::path mp4 = s.info.raw;
        mp4.replace_extension(".mp4");
        uint32_t rate = options_.frame_rate ? options_.frame_rate : kDefaultFrameRate;
        // The camera's frames carry no container timing: the file's frame
        // rate gives each frame its time, the stream itself is copied.
        int rc = run_program(*ffmpeg, {"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin",
                                       "-y", "-f", "h264", "-framerate", std::to_string(rate),
                                       "-i", s.info.raw.string(), "-c", "copy", "-movflags",
                                       "+faststart", mp4.string()});
        if (rc == 0)
          s.info.mp4 = mp4;
        else
          result.failures.push_back(
              fmt::format("ffmpeg could not make {} (exit status {})", mp4.string(), rc));
      }
    }
    result.streams.push_back(s.info);
  }
  return result;
}

ExportResult export_packets(const std::vector<PacketData>& packets, const ExportOptions& options) {
  StreamExporter exporter(options);
  for (const PacketData& p : packets)
    exporter.add(p.channel, p.kind, p.payload.data(), static_cast<uint32_t>(p.payload.size()));
  return exporter.finish();
}

}  // namespace kovcard
