// The demo video the simulator's default card carries: a 4-second H.264
// clip of ffmpeg's test pattern (320x240, 30 frames per second, Annex B),
// kept in data/ and built into the program.
//
// It was made once with
//   ffmpeg -f lavfi -i testsrc=size=320x240:rate=30 -t 4 -c:v libx264
//          -profile:v baseline -pix_fmt yuv420p -bsf:v h264_mp4toannexb
//          -f h264 testsrc_320x240_30fps.h264
#pragma once
#include <cstddef>
#include <cstdint>

namespace kovcard {

inline constexpr uint32_t kDemoClipFrameRate = 30;

const uint8_t* demo_clip_data();
size_t demo_clip_size();

}  // namespace kovcard
