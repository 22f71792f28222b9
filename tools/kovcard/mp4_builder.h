// Turns the video packets of a recording (or of several, joined) into an
// MP4 as they are read: one track per channel whose packets are H.264 or
// H.265, every packet at the time its stamp gives (PacketClock), keyframes
// flagged from the payloads themselves.
//
// The MP4's tracks must be known before its first packet is written, and a
// track starts at a picture that carries the parameter sets (and so the
// picture size): a keyframe, or a channel's first picture when its
// keyframe is gone and borrowed sets stand in front of it. So the first
// packets are held until every channel seen has opened its track this way
// and a second of video has gone by, or until the
// hold's bounds (seconds of video, bytes held) are reached; then the tracks
// are fixed and the held packets written. A channel that first shows up
// later, or shows no keyframe by then, stays in its native stream only.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tools/kovcard/annexb.h"
#include "tools/kovcard/byte_sink.h"
#include "tools/kovcard/mp4_mux.h"
#include "tools/kovcard/packet_clock.h"

namespace kovcard {

struct Mp4Plan {
  Mp4Layout layout = Mp4Layout::kFaststart;
  uint32_t ticks_per_second = kDefaultStampTicksPerSecond;  // of the times given to add()
  uint32_t frame_rate = 0;                                  // for packets without usable stamps
  Mp4Tags tags;
  // Only packets from the last keyframe at or before `from` (per track) up
  // to `to` (both on add()'s time line); the MP4 starts at that keyframe.
  std::optional<int64_t> from, to;
  // When given: the wall-clock time (seconds, as iso_time takes them) of
  // add()'s time 0; the MP4's creation time is then that of its first
  // packet.
  std::optional<int64_t> time_zero;
  // False: the tracks are fixed as soon as a picture opens one, without the
  // hold (for a builder fed one channel only, whose first bytes should
  // leave at once).
  bool hold = true;
};

struct Mp4Track {
  uint8_t channel = 0;
  VideoCodec codec = VideoCodec::kNone;
  int width = 0, height = 0;
  uint32_t packets = 0, keyframes = 0;
  uint32_t fallbacks = 0;  // packets placed at the frame rate
};

struct Mp4Result {
  bool written = false;         // an MP4 with at least one track was made
  std::string error;            // why writing it failed
  std::vector<Mp4Track> tracks;
  std::vector<std::string> notes;  // what did not go into the MP4 as it was, and why
  int64_t first_time = 0;       // add()'s time of the MP4's time 0
  int64_t end_ticks = 0;        // the MP4's length in ticks
  uint32_t ticks_per_second = kDefaultStampTicksPerSecond;
};

class Mp4Builder {
 public:
  // The MP4 goes to `out` (nothing is written for a recording that gives
  // no track); `scratch` as for Mp4Muxer.
  Mp4Builder(ByteSink& out, SeekableBuffer::ScratchMaker scratch, Mp4Plan plan);
  ~Mp4Builder();
  Mp4Builder(const Mp4Builder&) = delete;
  Mp4Builder& operator=(const Mp4Builder&) = delete;

  // One video packet of `channel`; `time` in the plan's ticks.
  void add(uint8_t channel, int64_t time, const uint8_t* data, size_t size);
  // A fragmented MP4's fragment so far goes out now (Mp4Muxer::flush);
  // nothing before the tracks are fixed.
  void flush();
  // The tracks are fixed and the MP4's header written.
  bool started() const { return started_; }
  Mp4Result finish();

 private:
  struct Channel {
    VideoCodec codec = VideoCodec::kNone;
    bool decided = false, keyed = false;
    bool opened_without_key = false;  // its track starts at a picture that is no keyframe
    std::vector<uint8_t> parameter_sets;
    int width = 0, height = 0;
    int track = -1;
    PacketClock clock;
    Mp4Track report;
    uint32_t before_key = 0, late = 0;
    explicit Channel(const Mp4Plan& p) : clock(p.ticks_per_second, p.frame_rate) {}
  };
  struct Held {
    uint8_t channel;
    int64_t time;
    bool key;
    std::vector<uint8_t> bytes;
  };
  bool known_picture_size(Channel& c, const uint8_t* data, size_t size);
  bool ready() const;
  void start();
  void write(Channel& c, int64_t time, bool key, const uint8_t* data, size_t size);

  ByteSink& out_;
  SeekableBuffer::ScratchMaker scratch_;
  Mp4Plan plan_;
  std::map<uint8_t, Channel> channels_;
  std::vector<Held> held_;
  uint64_t held_bytes_ = 0;
  std::optional<int64_t> held_min_, held_max_;
  bool started_ = false, failed_ = false;
  int64_t origin_ = 0, end_ = 0;
  std::string error_;
  std::unique_ptr<Mp4Muxer> muxer_;
};

}  // namespace kovcard
