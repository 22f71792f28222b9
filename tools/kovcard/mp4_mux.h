// An MP4 file made in-process with FFmpeg's libavformat, written into a
// ByteSink: H.264 or H.265 packets from the card are copied into tracks
// (Annex B converted to the MP4's length-prefixed form by the muxer), never
// re-encoded. Only kovcard links FFmpeg; the library never does.
//
// A faststart MP4 is made in a SeekableBuffer and goes to the sink when
// finished; a fragmented one goes to the sink as it is made.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/kovcard/annexb.h"
#include "tools/kovcard/byte_sink.h"
#include "tools/kovcard/seekable_buffer.h"

namespace kovcard {

enum class Mp4Layout {
  kFaststart,   // one index, in front of the media
  kFragmented,  // an empty index up front, then a fragment per keyframe (for players
                // fed as it is made)
};

struct VideoTrack {
  VideoCodec codec = VideoCodec::kNone;
  std::vector<uint8_t> parameter_sets;  // Annex B
  int width = 0, height = 0;
  uint32_t ticks_per_second = 1000;     // the unit of pts and durations
  std::string name;                     // shown as the track's handler name
};

struct Mp4Tags {
  std::string title;
  std::string creation_time;  // ISO 8601, e.g. 2026-12-22T10:00:01Z; empty: none
  std::string comment;
};

// The width and height of the picture whose parameter sets `p` holds (an
// access unit with its SPS), through libavcodec's parser; false when it
// cannot tell.
bool picture_size(VideoCodec codec, const uint8_t* p, size_t n, int* width, int* height);

class Mp4Muxer {
 public:
  // `scratch` makes a scratch file for a faststart MP4 too long to be
  // made in memory (may be empty: such an MP4 then fails).
  Mp4Muxer(ByteSink& sink, Mp4Layout layout, SeekableBuffer::ScratchMaker scratch = {});
  ~Mp4Muxer();
  Mp4Muxer(const Mp4Muxer&) = delete;
  Mp4Muxer& operator=(const Mp4Muxer&) = delete;

  // Before start(): adds a track, returns its index (-1 on failure).
  int add_video(const VideoTrack& track);
  // Writes the header. False on failure (error() says why).
  bool start(const Mp4Tags& tags);
  // One packet of `track`: pts in the track's ticks (strictly increasing),
  // `duration` the time it is shown for (a fragmented MP4 takes it only for
  // a track's last packet: the others last until the next, and each is
  // kept until the next comes).
  bool write(int track, int64_t pts, int64_t duration, bool keyframe, const uint8_t* data,
             size_t size);
  // Fragmented: closes the fragment of the packets written so far (all but
  // each track's last, kept for its duration) and hands its bytes to the
  // sink now rather than at the next keyframe. Nothing
  // for a faststart MP4. False on failure; throws what the sink throws.
  bool flush();
  // Flushes, writes the index and (faststart) hands the file to the sink.
  // False on failure; throws what the sink throws.
  bool finish();
  const std::string& error() const { return error_; }

 private:
  bool write_now(int track, int64_t pts, int64_t duration, bool keyframe, const uint8_t* data,
                 size_t size);
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string error_;
};

}  // namespace kovcard
