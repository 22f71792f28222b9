/*
 * Replaces a time that fails to advance with last_ plus frame_ticks_; a negative first time
 * becomes 0.
 */
#include "tools/kovcard/packet_clock.h"

#include <algorithm>

namespace kovcard {

PacketClock::PacketClock(uint32_t ticks_per_second, uint32_t frame_rate) {
  const int64_t rate = frame_rate ? frame_rate : kDefaultFrameRate;
  // Rounded to nearest: 1000 ticks at 30 frames give 33.
  frame_ticks_ = std::max<int64_t>(1, (int64_t{ticks_per_second} + rate / 2) / rate);
}

int64_t PacketClock::place(int64_t time) {
  if (time > last_) {
    last_ = time;
    return time;
  }
  ++fallbacks_;
  last_ = last_ < 0 ? 0 : last_ + frame_ticks_;
  return last_;
}

}  // namespace kovcard
