// H.264 and H.265 in Annex B form (each NAL unit behind a 00 00 01 or
// 00 00 00 01 start code), as the camera writes its video packets: the NAL
// units of a payload, which of the two codecs it is, whether it holds a
// picture a decoder can start at, and its parameter sets.
//
// Payloads come from the card: every function reads only within the bytes
// given and does work linear in their size.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace kovcard {

enum class VideoCodec { kNone, kH264, kH265 };
const char* codec_name(VideoCodec c);  // "h264", "h265", "none"

struct NalUnit {
  size_t begin;   // first byte of its start code
  size_t header;  // first byte of the NAL unit header
  size_t end;     // one past its last byte
};

// Calls `fn` for each NAL unit of `p` in order until it returns false.
// Bytes before the first start code belong to none.
void for_each_nal_unit(const uint8_t* p, size_t n, const std::function<bool(const NalUnit&)>& fn);
// All of them.
std::vector<NalUnit> find_nal_units(const uint8_t* p, size_t n);

// The codec of a payload holding one coded picture: H.264 when every NAL
// unit has a valid H.264 header and one is a slice (types 1 or 5), H.265
// when every NAL unit has a valid base-layer H.265 header and one is a
// slice. The two never both hold: an H.264 slice header byte is odd, which
// in H.265 would set a layer bit, and an H.265 slice byte is even, which in
// H.264 is never a slice type. kNone for anything else.
VideoCodec detect_codec(const uint8_t* p, size_t n);

// True when the payload holds an H.264 IDR slice (type 5) or an H.265 IRAP
// picture (types 16 to 23).
bool is_keyframe(VideoCodec c, const uint8_t* p, size_t n);

// The parameter sets of the payload (H.264 SPS and PPS; H.265 VPS, SPS and
// PPS), start codes kept; empty when it holds none.
std::vector<uint8_t> parameter_sets(VideoCodec c, const uint8_t* p, size_t n);

// Splits an Annex B byte stream into access units (one coded picture each,
// with the parameter sets and SEI in front of it), start codes kept.
std::vector<std::vector<uint8_t>> split_access_units(VideoCodec c, const uint8_t* p, size_t n);

}  // namespace kovcard
