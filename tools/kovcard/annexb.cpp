#include "tools/kovcard/annexb.h"

#include <cstring>

namespace kovcard {
namespace {

uint8_t h264_type(const uint8_t* p, const NalUnit& u) { return p[u.header] & 0x1F; }
uint8_t h265_type(const uint8_t* p, const NalUnit& u) { return (p[u.header] >> 1) & 0x3F; }

bool h264_header_ok(const uint8_t* p, const NalUnit& u) {
  if (u.header >= u.end || (p[u.header] & 0x80)) return false;
  uint8_t t = h264_type(p, u);
  // Data partitions (2 to 4) are not written by cameras; types past 21 are
  // reserved or unspecified.
  return t != 0 && (t < 2 || t > 4) && t <= 21;
}
bool h264_slice(uint8_t t) { return t == 1 || t == 5; }

bool h265_header_ok(const uint8_t* p, const NalUnit& u) {
  if (u.header + 1 >= u.end) return false;
  const uint8_t b0 = p[u.header], b1 = p[u.header + 1];
  // forbidden bit clear, nuh_layer_id 0, nuh_temporal_id_plus1 not 0
  if ((b0 & 0x80) || (b0 & 0x01) || (b1 & 0xF8) || (b1 & 0x07) == 0) return false;
  uint8_t t = h265_type(p, u);
  return t <= 9 || (t >= 16 && t <= 21) || (t >= 32 && t <= 40);
}
bool h265_slice(uint8_t t) { return t <= 9 || (t >= 16 && t <= 21); }

// NAL unit types that open a new access unit when a picture came before
// them: access unit delimiter, parameter sets, prefix SEI and the like.
bool opens_access_unit(VideoCodec c, uint8_t t) {
  if (c == VideoCodec::kH264) return (t >= 6 && t <= 9) || (t >= 14 && t <= 18);
  return (t >= 32 && t <= 35) || t == 39 || (t >= 41 && t <= 44);
}

}  // namespace

const char* codec_name(VideoCodec c) {
  switch (c) {
    case VideoCodec::kH264: return "h264";
    case VideoCodec::kH265: return "h265";
    case VideoCodec::kNone: break;
  }
  return "none";
}

namespace {

// Where the start code at or after `i` begins (n when there is none); its
// NAL header follows at *header. memchr finds the candidate zero bytes fast.
size_t next_start_code(const uint8_t* p, size_t n, size_t i, size_t* header) {
  while (i + 3 <= n) {
    const void* z = std::memchr(p + i, 0, n - i - 2);
    if (!z) break;
    i = static_cast<size_t>(static_cast<const uint8_t*>(z) - p);
    if (p[i + 1] == 0 && p[i + 2] == 1) {
      *header = i + 3;
      return (i > 0 && p[i - 1] == 0) ? i - 1 : i;
    }
    ++i;
  }
  *header = n;
  return n;
}

}  // namespace

void for_each_nal_unit(const uint8_t* p, size_t n, const std::function<bool(const NalUnit&)>& fn) {
  size_t header = 0;
  size_t begin = next_start_code(p, n, 0, &header);
  // A start code at the very end has no NAL unit behind it.
  while (begin < n && header < n) {
    size_t next_header = 0;
    size_t end = next_start_code(p, n, header, &next_header);
    if (!fn(NalUnit{begin, header, end})) return;
    begin = end;
    header = next_header;
  }
}

std::vector<NalUnit> find_nal_units(const uint8_t* p, size_t n) {
  std::vector<NalUnit> units;
  for_each_nal_unit(p, n, [&](const NalUnit& u) {
    units.push_back(u);
    return true;
  });
  return units;
}

VideoCodec detect_codec(const uint8_t* p, size_t n) {
  std::vector<NalUnit> units = find_nal_units(p, n);
  if (units.empty() || units.front().begin != 0) return VideoCodec::kNone;
  bool h264 = true, h264_picture = false, h265 = true, h265_picture = false;
  for (const NalUnit& u : units) {
    if (h264 && !h264_header_ok(p, u)) h264 = false;
    if (h264 && h264_slice(h264_type(p, u))) h264_picture = true;
    if (h265 && !h265_header_ok(p, u)) h265 = false;
    if (h265 && h265_slice(h265_type(p, u))) h265_picture = true;
  }
  if (h264 && h264_picture) return VideoCodec::kH264;
  if (h265 && h265_picture) return VideoCodec::kH265;
  return VideoCodec::kNone;
}

bool is_keyframe(VideoCodec c, const uint8_t* p, size_t n) {
  // The first slice tells (a picture's slices are all of one kind), so the
  // walk stops there without looking for the end of that NAL unit.
  size_t header = 0;
  next_start_code(p, n, 0, &header);
  while (header < n) {
    if (c == VideoCodec::kH264) {
      const uint8_t t = p[header] & 0x1F;
      if (h264_slice(t)) return t == 5;
    } else if (c == VideoCodec::kH265) {
      const uint8_t t = (p[header] >> 1) & 0x3F;
      if (t <= 31) return t >= 16 && t <= 23;  // VCL types, the reserved ones included
    } else {
      return false;
    }
    next_start_code(p, n, header, &header);
  }
  return false;
}

std::vector<uint8_t> parameter_sets(VideoCodec c, const uint8_t* p, size_t n) {
  std::vector<uint8_t> out;
  for (const NalUnit& u : find_nal_units(p, n)) {
    bool wanted = false;
    if (c == VideoCodec::kH264) {
      uint8_t t = h264_type(p, u);
      wanted = t == 7 || t == 8;
    } else if (c == VideoCodec::kH265) {
      uint8_t t = h265_type(p, u);
      wanted = t >= 32 && t <= 34;
    }
    if (wanted) out.insert(out.end(), p + u.begin, p + u.end);
  }
  return out;
}

std::vector<std::vector<uint8_t>> split_access_units(VideoCodec c, const uint8_t* p, size_t n) {
  std::vector<std::vector<uint8_t>> units;
  std::vector<uint8_t> current;
  bool has_picture = false;
  const size_t header_bytes = c == VideoCodec::kH265 ? 2 : 1;
  for (const NalUnit& u : find_nal_units(p, n)) {
    bool slice = false;
    uint8_t type = 0;
    if (c == VideoCodec::kH264) {
      type = h264_type(p, u);
      slice = type >= 1 && type <= 5;
    } else {
      type = h265_type(p, u);
      slice = h265_slice(type);
    }
    // The first bit behind the NAL header of a slice says whether it is
    // the first slice of a picture (first_mb_in_slice 0 in H.264,
    // first_slice_segment_in_pic_flag in H.265).
    bool first_slice = slice && u.header + header_bytes < u.end && (p[u.header + header_bytes] & 0x80);
    if (has_picture && (opens_access_unit(c, type) || first_slice)) {
      units.push_back(std::move(current));
      current.clear();
      has_picture = false;
    }
    current.insert(current.end(), p + u.begin, p + u.end);
    has_picture = has_picture || slice;
  }
  if (!current.empty()) units.push_back(std::move(current));
  return units;
}

}  // namespace kovcard
