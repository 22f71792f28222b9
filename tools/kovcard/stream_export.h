// Writes a recording's packets out as streams: one stream per channel and
// kind, the payloads concatenated in recording order. A stream whose
// payloads are H.264 in Annex B form (start codes) is an .h264 file and,
// when ffmpeg is on PATH, also copied into an .mp4 at the file's frame rate.
//
// The writer is fed packet by packet (StreamExporter::add) so that a long
// recording never has to be held in memory. Where the streams go is a
// StreamDestination: files in an OutputFolder (FolderStreams), one stream
// on standard output (SingleStream), or anything else that hands out
// ByteSinks (a fuzz target counts the bytes).
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/kovcard/byte_sink.h"
#include "tools/kovcard/output_folder.h"

namespace kovcard {

struct ExportedStream {
  uint8_t channel = 0, kind = 0;
  bool h264 = false;
  std::string raw;                 // the stream file as shown; empty when none was written
  std::optional<std::string> mp4;  // the MP4 as shown, when one was made
  std::string raw_name, mp4_name;  // the same as names in the output folder
  uint64_t bytes = 0;
  uint32_t packets = 0;
};

struct ExportResult {
  std::vector<ExportedStream> streams;
  bool ffmpeg_missing = false;        // an H.264 stream stayed without MP4 for lack of ffmpeg
  std::vector<std::string> failures;  // MP4 conversions that failed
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

// True when the payload starts with an Annex B start code followed by a
// plausible NAL unit header.
bool looks_like_h264(const uint8_t* payload, uint32_t size);

class StreamDestination {
 public:
  virtual ~StreamDestination() = default;
  // The sink for a stream met for the first time (its first payload
  // decided `stream.h264`), or null when it is not wanted here.
  virtual ByteSink* begin(const ExportedStream& stream) = 0;
  // After the last packet: completes the outputs and fills in the names of
  // what was written (and the failures) in `result`.
  virtual void finish(ExportResult& result) = 0;
};

// Files <base>_ch<C>_kind<K>.h264 or .bin in an output folder, and .mp4.
class FolderStreams : public StreamDestination {
 public:
  FolderStreams(OutputFolder& folder, std::string base_name, uint32_t frame_rate, bool mp4);
  ~FolderStreams() override;
  ByteSink* begin(const ExportedStream& stream) override;
  void finish(ExportResult& result) override;

 private:
  struct Files {
    std::unique_ptr<OutputFile> raw;  // placed under its name, or scratch when skipped
    bool raw_wanted = false;          // false: the raw name exists and is skipped
    std::unique_ptr<OutputFile> mp4;  // null when no MP4 is made
  };
  OutputFolder& folder_;
  std::string base_;
  uint32_t frame_rate_;
  bool mp4_;
  std::map<std::pair<uint8_t, uint8_t>, Files> files_;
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
  explicit StreamExporter(StreamDestination& destination, bool all_kinds = false)
      : destination_(destination), all_kinds_(all_kinds) {}
  StreamExporter(const StreamExporter&) = delete;
  StreamExporter& operator=(const StreamExporter&) = delete;

  // Appends one payload to its stream. Throws ToolError when an output
  // exists (and the folder refuses) or cannot be written.
  void add(uint8_t channel, uint8_t kind, const uint8_t* payload, uint32_t size);
  // Completes the outputs (and the MP4 files).
  ExportResult finish();

 private:
  struct Stream {
    ExportedStream info;
    ByteSink* sink = nullptr;
  };
  StreamDestination& destination_;
  bool all_kinds_;
  uint64_t left_out_ = 0;
  std::map<std::pair<uint8_t, uint8_t>, Stream> streams_;
  bool finished_ = false;
};

}  // namespace kovcard
