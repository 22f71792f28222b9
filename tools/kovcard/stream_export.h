// Writes a recording's packets out as streams: one file per channel and
// kind, the payloads concatenated in recording order. A stream whose
// payloads are H.264 in Annex B form (start codes) is written as .h264 and,
// when ffmpeg is on PATH, copied into an .mp4 at the file's frame rate.
//
// The writer is fed packet by packet (StreamExporter::add) so that a long
// recording never has to be held in memory; export_packets() is the same
// for a list of packets already in hand.
#pragma once
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kovcard {

struct ExportOptions {
  std::filesystem::path folder;
  std::string base_name;      // file names are <base>_ch<C>_kind<K>.<ext>
  uint32_t frame_rate = 0;    // for the MP4; 0 means unknown (30 is used)
  bool force = false;         // overwrite existing files
  bool mp4 = true;            // make MP4 from H.264 streams when ffmpeg is there
};

struct ExportedStream {
  uint8_t channel = 0, kind = 0;
  bool h264 = false;
  std::filesystem::path raw;
  std::optional<std::filesystem::path> mp4;
  uint64_t bytes = 0;
  uint32_t packets = 0;
};

struct ExportResult {
  std::vector<ExportedStream> streams;
  bool ffmpeg_missing = false;        // an H.264 stream stayed without MP4 for lack of ffmpeg
  std::vector<std::string> failures;  // MP4 conversions that failed
};

// A packet in hand, for export_packets().
struct PacketData {
  uint8_t channel = 0, kind = 0;
  std::vector<uint8_t> payload;
};

// True when the payload starts with an Annex B start code followed by a
// plausible NAL unit header.
bool looks_like_h264(const uint8_t* payload, uint32_t size);

class StreamExporter {
 public:
  explicit StreamExporter(ExportOptions options);
  ~StreamExporter();
  StreamExporter(const StreamExporter&) = delete;
  StreamExporter& operator=(const StreamExporter&) = delete;

  // Appends one payload to its stream. Throws ToolError when a file exists
  // (without force) or cannot be written.
  void add(uint8_t channel, uint8_t kind, const uint8_t* payload, uint32_t size);
  // Closes the streams and makes the MP4 files.
  ExportResult finish();

 private:
  struct Open {
    ExportedStream info;
    std::FILE* file = nullptr;
  };
  ExportOptions options_;
  std::map<std::pair<uint8_t, uint8_t>, Open> streams_;
  bool finished_ = false;
};

ExportResult export_packets(const std::vector<PacketData>& packets, const ExportOptions& options);

// A name safe to use as a file name: the recording's name with anything but
// letters, digits, '-', '_' and '.' replaced.
std::string safe_file_name(const std::string& name);

}  // namespace kovcard
