/*
 * Finds H.264 parameter sets in packet payloads and puts borrowed ones before a channel's first
 * picture when it comes without them. Both classes rely on for_each_nal to split a payload at its
 * start codes: the collector keeps the first SPS and PPS it meets, and the repair forwards each
 * packet to the exporter while noting which sets have passed. The first picture settles a channel,
 * so the lender is asked at most once for it.
 */
#include "tools/kovcard/parameter_sets.h"

#include <fmt/core.h>

#include "tools/kovcard/text.h"

namespace kovcard {
namespace {

// Offset of the start code at or after `from`, and its length (3 or 4).
bool next_start_code(const uint8_t* p, size_t n, size_t from, size_t* at, size_t* len) {
  for (size_t i = from; i + 3 <= n; ++i) {
    if (p[i] != 0 || p[i + 1] != 0) continue;
    if (p[i + 2] == 1) {
      *at = i;
      *len = 3;
      return true;
    }
    // The scan meets a four-byte start code at its first zero, before the three-byte one inside
    // it.
    if (i + 4 <= n && p[i + 2] == 0 && p[i + 3] == 1) {
      *at = i;
      *len = 4;
      return true;
    }
  }
  return false;
}

bool is_picture(uint8_t type) { return type == 1 || type == 5; }

bool is_h264(const uint8_t* payload, uint32_t size) {
  return detect_codec(payload, size) == VideoCodec::kH264;
}

}  // namespace

void for_each_nal(const uint8_t* p, size_t n,
                  const std::function<void(uint8_t type, const uint8_t* nal, size_t size)>& fn) {
  size_t at = 0, len = 0;
  if (!next_start_code(p, n, 0, &at, &len)) return;
  while (at + len < n) {
    size_t next = n, next_len = 0;
    if (!next_start_code(p, n, at + len, &next, &next_len)) next = n;
    // The type is the low five bits of the byte after the start code: 0x67 gives 7. The span
    // handed over includes the start code, so stored sets can simply be joined.
    fn(static_cast<uint8_t>(p[at + len] & 0x1F), p + at, next - at);
    if (next == n) return;
    at = next;
    len = next_len;
  }
}

std::vector<uint8_t> ParameterSets::bytes() const {
  std::vector<uint8_t> out(sps);
  out.insert(out.end(), pps.begin(), pps.end());
  return out;
}

bool ParameterSetCollector::feed(const uint8_t* payload, uint32_t size,
                                 std::optional<uint64_t> image_at) {
  if (!is_h264(payload, size)) return sets_.complete();
  auto at = [&](const uint8_t* nal) -> std::optional<uint64_t> {
    if (!image_at) return std::nullopt;
    // A NAL 120 bytes into a payload that lies at 5000 is at 5120.
    return *image_at + static_cast<uint64_t>(nal - payload);
  };
  for_each_nal(payload, size, [&](uint8_t type, const uint8_t* nal, size_t n) {
    if (type == kNalSps && sets_.sps.empty()) {
      sets_.sps.assign(nal, nal + n);
      sets_.sps_at = at(nal);
    }
    if (type == kNalPps && sets_.pps.empty()) {
      sets_.pps.assign(nal, nal + n);
      sets_.pps_at = at(nal);
    }
  });
  return sets_.complete();
}

const ParameterSets* ParameterSetRepair::add(StreamExporter& exporter, uint8_t channel,
                                             uint8_t kind, uint8_t sub_kind, uint32_t stamp,
                                             const uint8_t* payload, uint32_t size) {
  Channel& c = channels_[channel];
  if (kind != 1 || c.decided || !is_h264(payload, size)) {
    exporter.add(channel, kind, sub_kind, stamp, payload, size);
    return nullptr;
  }
  bool picture_first = false;
  for_each_nal(payload, size, [&](uint8_t type, const uint8_t*, size_t) {
    // Order matters: sets behind the picture in the same packet come too late to count, while
    // those from earlier packets do count.
    if (picture_first || c.decided) return;
    if (type == kNalSps) c.sps = true;
    if (type == kNalPps) c.pps = true;
    if (is_picture(type)) {
      c.decided = true;
      picture_first = !(c.sps && c.pps);
    }
  });
  if (!picture_first) {
    exporter.add(channel, kind, sub_kind, stamp, payload, size);
    return nullptr;
  }
  std::optional<ParameterSets> lent = lender_ ? lender_(channel) : std::nullopt;
  // Without a complete pair the packet still goes out unchanged.
  if (!lent || !lent->complete()) {
    notes_.push_back(fmt::format(
        "channel {}: its H.264 parameter sets are gone and no other recording of the channel has them",
        channel));
    exporter.add(channel, kind, sub_kind, stamp, payload, size);
    return nullptr;
  }
  notes_.push_back(
      fmt::format("channel {}: H.264 parameter sets borrowed from {}", channel, shown_name(lent->from)));
  // The returned pointer refers to this member, so the next channel that borrows overwrites what
  // it shows.
  lent_ = std::move(*lent);
  joined_ = lent_.bytes();
  joined_.insert(joined_.end(), payload, payload + size);
  exporter.add(channel, kind, sub_kind, stamp, joined_.data(),
               static_cast<uint32_t>(joined_.size()));
  return &lent_;
}

}  // namespace kovcard
