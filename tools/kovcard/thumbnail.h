// A small JPEG of the first picture of an H.264 stream, made in-process
// with FFmpeg's libraries (decoder, scaler, JPEG encoder): for the case
// report, which embeds it.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kovcard {

// The first picture the decoder makes of `annexb` (Annex B H.264), `width`
// pixels wide, as JPEG bytes; nullopt when no picture comes out. The
// picture's size is the stream's: a stream that claims a huge one is refused.
std::optional<std::string> first_picture_jpeg(const std::vector<uint8_t>& annexb, int width);

}  // namespace kovcard
