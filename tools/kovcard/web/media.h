// What the viewer takes from the export code to play and hand out a
// recording: the frames of each video channel with the time each has in
// that channel's MP4, and the MP4s and native streams export writes (for
// the downloads: their bytes are the bytes `kovcard export` writes).
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "io/sector_source.h"
#include "tools/kovcard/card_session.h"
#include "recovery/extent_stream.h"
#include "recovery/verdict.h"
#include "tools/kovcard/listing.h"
#include "tools/kovcard/parameter_sets.h"
#include "tools/kovcard/recording.h"
#include "tools/kovcard/stream_export.h"

namespace kovcard::web {

struct FrameRow {
  int64_t ticks = 0;  // time in the channel's MP4, in stamp ticks (kDefaultStampTicksPerSecond)
  uint32_t stamp = 0;
  uint32_t block_sector = 0;
  uint32_t offset = 0;  // of the packet, from image byte 48 of its block
  uint32_t size = 0;
  bool key = false;
  // The player's stream can start here: a key frame that carries its
  // parameter sets, at or after the one the channel's MP4 opens at.
  bool opens = false;
};

struct ChannelFrames {
  uint8_t channel = 0;
  std::vector<FrameRow> frames;  // every video packet of the channel, in order
};

// The frames of every video channel; about 32 bytes a frame.
struct FrameTable {
  std::vector<ChannelFrames> channels;  // in channel order
  const ChannelFrames* channel(uint8_t c) const;
  uint64_t memory_bytes() const;
};

// Reads the recording's packets (block by block, through `read`) and
// places each video frame as export's MP4 of its channel places it.
std::shared_ptr<const FrameTable> make_frames(const kov::SectorSource& read, kov::SectorRange ring,
                                              const ListedRecording& r);

// A file export wrote into the viewer's scratch folder, kept open once the
// folder is gone (its bytes stay on disk, not in memory, and vanish with
// the last reference, even when the program is killed).
class ScratchFile {
 public:
  // Opens `path` for reading; throws ToolError when it cannot.
  explicit ScratchFile(const std::string& path);
  ~ScratchFile();
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  uint64_t size() const { return size_; }
  // Up to `n` bytes from `offset` appended to `out`; false when the read fails.
  bool read(uint64_t offset, size_t n, std::string& out) const;

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
};

// A native stream as export wrote it: its download is served from the
// file (the card is read once, by the export), so that its bytes are
// those of export's file and of the hash shown beside it.
struct StreamRow {
  uint8_t channel = 0, kind = 0;
  bool h264 = false;
  uint64_t bytes = 0;
  uint32_t packets = 0;
  std::string file_name;  // as export names the native stream
  std::string sha256;     // as export's manifest gives it
  std::shared_ptr<const ScratchFile> file;  // null when export wrote none
};

struct ChannelMedia {
  uint8_t channel = 0;
  std::shared_ptr<const ScratchFile> mp4;  // null when the channel's stream made no MP4
  std::string mp4_name;   // as export names it
  std::string mp4_sha256;
};

struct RecordingMedia {
  std::vector<ChannelMedia> channels;  // video channels, in channel order
  std::vector<StreamRow> streams;      // every native stream
  std::vector<std::string> problems;   // what could not be made
  kov::Verdict verdict;                // export's, after reading every packet
  // The manifest export writes beside these outputs (JSON and DFXML), and
  // the name the download offers it under (without .json / .dfxml).
  std::string manifest_json, manifest_dfxml, manifest_name;
};

// The first JPEG of the recording's first H.264 video channel, `width`
// pixels wide, decoded from its packets up to and including the first key
// frame (at most kThumbnailInputBytes of them); nullopt when no picture
// comes out (no video, another codec, parameter sets lost).
inline constexpr size_t kThumbnailInputBytes = 8u << 20;
std::optional<std::string> make_thumbnail(CardSession& s, const ListedRecording& r, int width);

// Makes the recording's MP4s and native streams as `export
// --split-channels` does, reading its sectors through `read` and borrowing
// parameter sets through `lender` (export_recording's). Every file export
// made stays open (on disk, not in memory) while the media lives: an MP4 per
// video channel and a native stream per channel and kind export writes (at
// most 9 x 7, camera_stream()), together about twice the recording's
// payload.
std::shared_ptr<const RecordingMedia> make_media(CardSession& s, const ListedRecording& r,
                                                 const kov::SectorSource& read,
                                                 const ParameterSetLender& lender);

}  // namespace kovcard::web
