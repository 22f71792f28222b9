// H.264 parameter sets (SPS and PPS) for streams that lost theirs.
//
// A decoder cannot read a single picture of an H.264 stream before it has
// the stream's sequence and picture parameter sets. The camera writes them
// in front of each recording's first key frame; a recording whose first
// blocks were overwritten (by newer recordings, or by a format's empty
// block) has lost them, and its whole video is then unreadable although
// every picture after that is still there. The same camera channel uses the
// same parameter sets from one recording to the next, so the nearest
// recording of the same channel that still has them can lend them: they
// are put, as Annex B NAL units, in front of the first packet of the stream
// that lacks them. This works on the native stream, whatever later turns it
// into a container file.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tools/kovcard/annexb.h"
#include "tools/kovcard/stream_export.h"

namespace kovcard {

inline constexpr uint8_t kNalSps = 7, kNalPps = 8;

// The first SPS and PPS of one channel's video, start codes included.
struct ParameterSets {
  std::vector<uint8_t> sps, pps;
  std::string from;  // the recording they come from
  // Where each lies on the image (its start code's first byte), when the
  // collector was told where its payloads lie.
  std::optional<uint64_t> sps_at, pps_at;
  bool complete() const { return !sps.empty() && !pps.empty(); }
  std::vector<uint8_t> bytes() const;  // SPS then PPS
};

// Collects parameter sets from payloads of one channel's video, in order.
class ParameterSetCollector {
 public:
  // Returns true once both are in hand. `image_at`: the image byte the
  // payload starts at, when known.
  bool feed(const uint8_t* payload, uint32_t size, std::optional<uint64_t> image_at = std::nullopt);
  const ParameterSets& sets() const { return sets_; }
  ParameterSets& sets() { return sets_; }

 private:
  ParameterSets sets_;
};

// Packets of another recording read until the collector is satisfied; a
// lender returns the sets of the nearest recording of `channel` that has
// them, nullopt when none has.
using ParameterSetLender = std::function<std::optional<ParameterSets>(uint8_t channel)>;

// Passes packets on to a StreamExporter and, for a video stream (kind 1,
// H.264) whose first picture comes before any SPS and PPS, puts borrowed
// ones in front of that packet. Says what it did in notes().
class ParameterSetRepair {
 public:
  explicit ParameterSetRepair(ParameterSetLender lender) : lender_(std::move(lender)) {}
  // Returns the sets put in front of this packet (SPS then PPS), null when
  // the packet went on as it came; valid until the next call.
  const ParameterSets* add(StreamExporter& exporter, uint8_t channel, uint8_t kind,
                           uint8_t sub_kind, uint32_t stamp, const uint8_t* payload,
                           uint32_t size);
  // "channel 0: H.264 parameter sets borrowed from NAME" (or that none was found).
  const std::vector<std::string>& notes() const { return notes_; }

 private:
  struct Channel {
    bool decided = false;  // its first picture has been seen
    bool sps = false, pps = false;
  };
  ParameterSetLender lender_;
  Channel channels_[256];
  std::vector<uint8_t> joined_;
  ParameterSets lent_;
  std::vector<std::string> notes_;
};

// How many packets of a lending recording are read at most while looking
// for its parameter sets: the camera writes them with the first key frame.
inline constexpr uint32_t kLenderPacketLimit = 256;

}  // namespace kovcard
