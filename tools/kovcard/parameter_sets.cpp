/*
 * Gathers the first SPS and PPS out of a channel's H.264 payloads, and puts such a pair in front
 * of a stream whose first picture comes without one. The repair hands each packet to the exporter
 * exactly once, either as it came or joined behind borrowed sets. Each channel is decided at its
 * first picture, so packets must be fed in stream order.
 */
#include "tools/kovcard/parameter_sets.h"

#include <fmt/core.h>

#include "tools/kovcard/text.h"

namespace kovcard {
namespace {

// The H.264 type of a NAL unit (of a payload detect_codec took for H.264,
// so every unit has its header byte).
uint8_t h264_type(const uint8_t* p, const NalUnit& u) { return p[u.header] & 0x1F; }

// Coded slices of a non-IDR (1) or IDR (5) picture.
bool is_picture(uint8_t type) { return type == 1 || type == 5; }

bool is_h264(const uint8_t* payload, uint32_t size) {
  return detect_codec(payload, size) == VideoCodec::kH264;
}

}  // namespace

std::vector<uint8_t> ParameterSets::bytes() const {
  std::vector<uint8_t> out(sps);
  out.insert(out.end(), pps.begin(), pps.end());
  return out;
}

bool ParameterSetCollector::feed(const uint8_t* payload, uint32_t size,
                                 std::optional<uint64_t> image_at) {
  if (!is_h264(payload, size)) return sets_.complete();
  // Turns a unit's place in the payload into its image byte: with the payload at 1000, a unit 4
  // bytes in lies at 1004.
  auto at = [&](const uint8_t* nal) -> std::optional<uint64_t> {
    if (!image_at) return std::nullopt;
    return *image_at + static_cast<uint64_t>(nal - payload);
  };
  for_each_nal_unit(payload, size, [&](const NalUnit& u) {
    const uint8_t type = h264_type(payload, u);
    const uint8_t* nal = payload + u.begin;
    const size_t n = u.end - u.begin;
    // Only the first non-empty set of each type is kept; later repeats change neither the bytes
    // nor their place.
    if (type == kNalSps && sets_.sps.empty()) {
      sets_.sps.assign(nal, nal + n);
      sets_.sps_at = at(nal);
    }
    if (type == kNalPps && sets_.pps.empty()) {
      sets_.pps.assign(nal, nal + n);
      sets_.pps_at = at(nal);
    }
    return true;
  });
  return sets_.complete();
}

const ParameterSets* ParameterSetRepair::add(StreamExporter& exporter, uint8_t channel,
                                             uint8_t kind, uint8_t sub_kind, uint32_t stamp,
                                             const uint8_t* payload, uint32_t size) {
  Channel& c = channels_[channel];
  // Once decided, a channel's packets pass straight through, so the lender is asked at most once
  // per channel.
  if (kind != 1 || c.decided || !is_h264(payload, size)) {
    exporter.add(channel, kind, sub_kind, stamp, payload, size);
    return nullptr;
  }
  bool picture_first = false;
  for_each_nal_unit(payload, size, [&](const NalUnit& u) {
    const uint8_t type = h264_type(payload, u);
    if (type == kNalSps) c.sps = true;
    if (type == kNalPps) c.pps = true;
    if (is_picture(type)) {
      c.decided = true;
      // The flags add up over earlier packets and earlier units of this one: types 7, 8, 5 need no
      // loan, while 7, 5 borrows both sets.
      picture_first = !(c.sps && c.pps);
    }
    return !c.decided;
  });
  if (!picture_first) {
    exporter.add(channel, kind, sub_kind, stamp, payload, size);
    return nullptr;
  }
  std::optional<ParameterSets> lent = lender_ ? lender_(channel) : std::nullopt;
  if (!lent || !lent->complete()) {
    notes_.push_back(fmt::format(
        "channel {}: its H.264 parameter sets are gone and no other recording of the channel has them",
        channel));
    exporter.add(channel, kind, sub_kind, stamp, payload, size);
    return nullptr;
  }
  notes_.push_back(
      fmt::format("channel {}: H.264 parameter sets borrowed from {}", channel, shown_name(lent->from)));
  // Kept in a member because the caller gets a pointer to it; the note above reads the name before
  // the move.
  lent_ = std::move(*lent);
  joined_ = lent_.bytes();
  joined_.insert(joined_.end(), payload, payload + size);
  exporter.add(channel, kind, sub_kind, stamp, joined_.data(),
               static_cast<uint32_t>(joined_.size()));
  return &lent_;
}

}  // namespace kovcard
