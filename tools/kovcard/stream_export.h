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
//
// Where the streams go is a StreamDestination: files in an OutputFolder
// (FolderStreams), one stream on standard output (SingleStream), or
// anything else that hands out ByteSinks (a fuzz target counts the bytes).
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/kovcard/annexb.h"
#include "tools/kovcard/byte_sink.h"
#include "tools/kovcard/mp4_builder.h"
#include "tools/kovcard/output_folder.h"
#include "tools/kovcard/packet_clock.h"

namespace kovcard {

struct ExportedStream {
  uint8_t channel = 0, kind = 0;
  VideoCodec codec = VideoCodec::kNone;  // of a video stream, from its first payload
  bool records = false;                  // a .pkts file rather than the payloads as they are
  std::string raw;                       // the stream file as shown; empty when none was written
  std::string raw_name;                  // the same as a name in the output folder
  uint64_t bytes = 0;
  uint32_t packets = 0;
};

struct ExportedMp4 {
  std::string shown;  // the MP4 as shown
  std::string name;   // the same as a name in the output folder
  Mp4Result result;
};

struct ExportResult {
  std::vector<ExportedStream> streams;
  std::vector<ExportedMp4> mp4s;
  std::vector<std::string> notes;     // how the outputs differ from the card's packets, and why
  std::vector<std::string> failures;  // MP4 files that could not be made
  // Packets of a channel or kind the camera never writes (channel > 8 or
  // kind > 6), not written without --all-kinds.
  uint64_t left_out = 0;
  // Blocks whose data ended early at a later block's header.
  uint64_t blocks_cut = 0;
};

// The channels and kinds the library's own reader accepts: a stream
// outside them is written only when asked for (--all-kinds), so that a
// damaged block cannot make thousands of files.
bool camera_stream(uint8_t channel, uint8_t kind);

// How the packets are read into streams.
struct ExportSettings {
  // The unit of the packets' stamps; it goes into the header of the packet
  // record files.
  uint32_t stamp_ticks_per_second = kDefaultStampTicksPerSecond;
  bool all_kinds = false;  // streams of any channel and kind, not only camera_stream()
};

// How the MP4s of a recording are made.
struct Mp4Options {
  bool make = true;             // false: the native streams only
  bool split_channels = false;  // one MP4 per channel
  uint32_t stamp_ticks_per_second = kDefaultStampTicksPerSecond;
  uint32_t frame_rate = 0;      // for packets without usable stamps; 0: unknown
  std::string name;             // the recording's name as the card gives it (title, start time)
};

// The MP4 tags of a recording: its name, and its start time when the name
// carries one.
Mp4Tags recording_tags(const std::string& name);

class StreamDestination {
 public:
  virtual ~StreamDestination() = default;
  // The sink for a stream met for the first time (its first payload
  // decided `stream.codec`), or null when it is not wanted here.
  virtual ByteSink* begin(const ExportedStream& stream) = 0;
  // Every video packet of a channel whose stream is H.264 or H.265, with
  // its stamp, for the MP4.
  virtual void video(uint8_t channel, uint32_t stamp, const uint8_t* payload, uint32_t size) {
    (void)channel, (void)stamp, (void)payload, (void)size;
  }
  // After the last packet: completes the outputs and fills in the names of
  // what was written (and the failures) in `result`.
  virtual void finish(ExportResult& result) = 0;
};

// Files <base>_ch<C>_kind<K>.h264/.h265/.bin/.pkts in an output folder, and
// the MP4s.
class FolderStreams : public StreamDestination {
 public:
  FolderStreams(OutputFolder& folder, std::string base_name, Mp4Options mp4);
  ~FolderStreams() override;
  ByteSink* begin(const ExportedStream& stream) override;
  void video(uint8_t channel, uint32_t stamp, const uint8_t* payload, uint32_t size) override;
  void finish(ExportResult& result) override;

 private:
  struct Mp4Out {
    std::string file_name;
    std::unique_ptr<OutputFile> file;  // null when the name exists and is skipped
    std::unique_ptr<Mp4Builder> builder;
  };
  Mp4Out* mp4_for(uint8_t channel);

  OutputFolder& folder_;
  std::string base_;
  Mp4Options mp4_;
  std::map<std::pair<uint8_t, uint8_t>, std::unique_ptr<OutputFile>> files_;
  std::map<int, Mp4Out> mp4s_;  // by channel, -1 for the one of all channels
};

// One stream (the first of `channel` and, when given, `kind`) into a sink.
class SingleStream : public StreamDestination {
 public:
  SingleStream(ByteSink& sink, uint8_t channel, std::optional<uint8_t> kind)
      : sink_(sink), channel_(channel), kind_(kind) {}
  ByteSink* begin(const ExportedStream& stream) override;
  void finish(ExportResult&) override {}
  bool found() const { return chosen_.has_value(); }

 private:
  ByteSink& sink_;
  uint8_t channel_;
  std::optional<uint8_t> kind_;
  std::optional<std::pair<uint8_t, uint8_t>> chosen_;
};

class StreamExporter {
 public:
  explicit StreamExporter(StreamDestination& destination, ExportSettings settings = {})
      : destination_(destination), settings_(settings) {}
  StreamExporter(const StreamExporter&) = delete;
  StreamExporter& operator=(const StreamExporter&) = delete;

  // Appends one packet to its stream. Throws ToolError when an output
  // exists (and the folder refuses) or cannot be written.
  void add(uint8_t channel, uint8_t kind, uint8_t sub_kind, uint32_t stamp, const uint8_t* payload,
           uint32_t size);
  // Where in its stream's file the bytes of the last add() of `channel` and
  // `kind` begin; nullopt when that stream is not written.
  std::optional<uint64_t> last_at(uint8_t channel, uint8_t kind) const;
  // Completes the outputs (and the MP4 files).
  ExportResult finish();

 private:
  struct Stream {
    ExportedStream info;
    ByteSink* sink = nullptr;
    uint64_t last_at = 0;
  };
  StreamDestination& destination_;
  ExportSettings settings_;
  uint64_t left_out_ = 0;
  std::map<std::pair<uint8_t, uint8_t>, Stream> streams_;
  bool finished_ = false;
};

}  // namespace kovcard
