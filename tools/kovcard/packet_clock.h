// When each video packet is shown: its own stamp, read in the stamp unit
// (the camera counts milliseconds). Only where a stamp is missing or does
// not move forward (the same stamp again, an earlier one, zero after a
// running count) does the packet get the time of the one before it plus one
// frame at the recording's frame rate; those are counted so that the
// export can say so. A jump forward is a gap the camera left and stays one.
#pragma once
#include <cstdint>

namespace kovcard {

// Ticks per second of a packet stamp unless the user says otherwise.
inline constexpr uint32_t kDefaultStampTicksPerSecond = 1000;
// Frame rate assumed where the recording's entry gives none.
inline constexpr uint32_t kDefaultFrameRate = 30;

class PacketClock {
 public:
  // `frame_rate` 0 means unknown (kDefaultFrameRate).
  PacketClock(uint32_t ticks_per_second, uint32_t frame_rate);

  // The presentation time of the next packet, from its time in ticks since
  // the export's origin (its stamp less the origin's); strictly after the
  // time returned before.
  int64_t place(int64_t time);

  int64_t frame_ticks() const { return frame_ticks_; }
  uint32_t fallbacks() const { return fallbacks_; }

 private:
  int64_t frame_ticks_;
  int64_t last_ = -1;
  uint32_t fallbacks_ = 0;
};

}  // namespace kovcard
