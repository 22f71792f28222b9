// Writes a recording's packets out as they are read (StreamExporter::add),
// so that a long recording is never held in memory:
//  - each channel's video packets (kind 1) as its native stream, the
//    payloads concatenated: .h264 or .h265 when the first packet is that
//    codec in Annex B form, else .bin;
//  - packets of any other kind (kind 2 on the simulator's cards: headerless
//    16-bit PCM that nothing in the payload identifies) in the packet
//    record file, .pkts, one per channel and kind (packet_records.h);
//  - unless mp4 is off, one MP4 with a track per H.264/H.265 channel
//    (<base>.mp4), or one per channel with split_channels
//    (<base>_ch<C>.mp4), made in-process, packets copied, never re-encoded.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/kovcard/annexb.h"
#include "tools/kovcard/mp4_builder.h"
#include "tools/kovcard/output_file.h"
#include "tools/kovcard/packet_clock.h"
#include "tools/kovcard/spill_sink.h"

namespace kovcard {

struct ExportOptions {
  std::filesystem::path folder;
  std::string base_name;      // file names are <base>_ch<C>_kind<K>.<ext>, <base>.mp4
  std::string name;           // the recording's name as the card gives it (MP4 title)
  uint32_t frame_rate = 0;    // for packets without usable stamps; 0 means unknown
  uint32_t stamp_ticks_per_second = kDefaultStampTicksPerSecond;
  bool force = false;         // overwrite existing files
  bool mp4 = true;            // make the MP4
  bool split_channels = false;  // one MP4 per channel
};

struct ExportedStream {
  uint8_t channel = 0, kind = 0;
  VideoCodec codec = VideoCodec::kNone;  // of a video stream
  bool records = false;                  // a .pkts file rather than the payloads as they are
  std::filesystem::path path;
  uint64_t bytes = 0;
  uint32_t packets = 0;
};

struct ExportedMp4 {
  std::filesystem::path path;
  Mp4Result result;
};

struct ExportResult {
  std::vector<ExportedStream> streams;
  std::vector<ExportedMp4> mp4s;
  std::vector<std::string> notes;     // how the export differs from the card's packets, and why
  std::vector<std::string> failures;  // MP4 files that could not be made
};

// The MP4 tags of a recording: its name, and its start time when the name
// carries one.
Mp4Tags recording_tags(const std::string& name);

class StreamExporter {
 public:
  explicit StreamExporter(ExportOptions options);
  ~StreamExporter();
  StreamExporter(const StreamExporter&) = delete;
  StreamExporter& operator=(const StreamExporter&) = delete;

  // Appends one packet to its streams. Throws ToolError when a file exists
  // (without force) or cannot be written.
  void add(uint8_t channel, uint8_t kind, uint8_t sub_kind, uint32_t stamp, const uint8_t* payload,
           uint32_t size);
  // Closes the streams and the MP4 files.
  ExportResult finish();

 private:
  struct Open {
    ExportedStream info;
    std::unique_ptr<OutputFile> file;
  };
  struct Mp4Out {
    std::string file_name;
    std::unique_ptr<OutputFile> file;
    std::unique_ptr<SpillSink> held;  // the MP4 in memory until it is complete
    std::unique_ptr<Mp4Builder> builder;
  };
  Mp4Out& mp4_for(uint8_t channel);

  ExportOptions options_;
  std::map<std::pair<uint8_t, uint8_t>, Open> streams_;
  std::map<int, Mp4Out> mp4s_;  // by channel, -1 for the one of all channels
  bool finished_ = false;
};

// A name safe to use as a file name: the recording's name with anything but
// letters, digits, '-', '_' and '.' replaced.
std::string safe_file_name(const std::string& name);

}  // namespace kovcard
