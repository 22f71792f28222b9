#include "tools/kovcard/mp4_builder.h"

#include <algorithm>

#include <fmt/core.h>

#include "tools/kovcard/recording_time.h"

namespace kovcard {
namespace {

// The hold before the tracks are fixed: at least a second of video, at most
// ten, and never more bytes than this.
constexpr int64_t kHoldAtLeastSeconds = 1;
constexpr int64_t kHoldAtMostSeconds = 10;
constexpr uint64_t kHoldAtMostBytes = 32ull << 20;

// The picture size of the parameter sets seen last: a camera's recordings
// all carry the same ones, and asking the parser costs more than the rest
// of a short recording's track setup.
struct SizeSeen {
  VideoCodec codec = VideoCodec::kNone;
  std::vector<uint8_t> parameter_sets;
  int width = 0, height = 0;
};
SizeSeen g_size_seen;

}  // namespace

bool Mp4Builder::known_picture_size(Channel& c, const uint8_t* data, size_t size) {
  SizeSeen& seen = g_size_seen;
  if (seen.codec != c.codec || seen.parameter_sets != c.parameter_sets) {
    if (!picture_size(c.codec, data, size, &seen.width, &seen.height)) return false;
    seen.codec = c.codec;
    seen.parameter_sets = c.parameter_sets;
  }
  c.width = seen.width;
  c.height = seen.height;
  return true;
}

Mp4Builder::Mp4Builder(ByteSink& out, SeekableBuffer::ScratchMaker scratch, Mp4Plan plan)
    : out_(out), scratch_(std::move(scratch)), plan_(std::move(plan)) {
  if (plan_.ticks_per_second == 0) plan_.ticks_per_second = kDefaultStampTicksPerSecond;
}

Mp4Builder::~Mp4Builder() = default;

void Mp4Builder::add(uint8_t channel, int64_t time, const uint8_t* data, size_t size) {
  if (failed_) return;
  if (plan_.to && time > *plan_.to) return;
  Channel& c = channels_.try_emplace(channel, plan_).first->second;
  if (!c.decided) {
    c.decided = true;
    c.codec = detect_codec(data, size);
    c.report.channel = channel;
    c.report.codec = c.codec;
  }
  if (c.codec == VideoCodec::kNone) return;
  const bool key = is_keyframe(c.codec, data, size);
  if (started_) {
    if (c.track < 0) {
      ++c.late;
      return;
    }
    write(c, time, key, data, size);
    return;
  }
  // A track opens at a keyframe with its parameter sets, or at the
  // channel's first picture when that carries them without being a
  // keyframe: a recording whose first block was overwritten lost its
  // keyframe, its parameter sets were put back in front of what is left,
  // and those pictures are all it has. A cut (`from`) opens at keyframes
  // only.
  const bool first = c.before_key == 0 && !c.keyed;
  if (!c.keyed && (key || (first && !plan_.from))) {
    c.parameter_sets = parameter_sets(c.codec, data, size);
    c.keyed = !c.parameter_sets.empty() && known_picture_size(c, data, size);
    c.opened_without_key = c.keyed && !key;
  }
  if (!c.keyed) {
    ++c.before_key;
    return;
  }
  if (key && plan_.from && time <= *plan_.from) {
    // A later keyframe still before the cut: what this channel held before
    // it is not needed.
    std::erase_if(held_, [&](const Held& h) {
      if (h.channel != channel) return false;
      held_bytes_ -= h.bytes.size();
      return true;
    });
  }
  held_.push_back({channel, time, key, std::vector<uint8_t>(data, data + size)});
  held_bytes_ += size;
  held_min_ = std::min(held_min_.value_or(time), time);
  held_max_ = std::max(held_max_.value_or(time), time);
  if (ready()) start();
}

bool Mp4Builder::ready() const {
  if (held_bytes_ >= kHoldAtMostBytes) return true;
  const int64_t span = *held_max_ - *held_min_;
  const int64_t second = plan_.ticks_per_second;
  if (plan_.from && *held_max_ <= *plan_.from) return false;
  if (span >= kHoldAtMostSeconds * second) return true;
  if (!plan_.hold) return true;
  if (span < kHoldAtLeastSeconds * second) return false;
  for (const auto& [ch, c] : channels_)
    if (c.codec != VideoCodec::kNone && !c.keyed) return false;
  return true;
}

void Mp4Builder::start() {
  started_ = true;
  // Time 0 of the MP4 is the earliest packet held: the first keyframe of
  // the track that starts first.
  origin_ = held_.empty() ? 0 : held_.front().time;
  for (const Held& h : held_) origin_ = std::min(origin_, h.time);
  muxer_ = std::make_unique<Mp4Muxer>(out_, plan_.layout, scratch_);
  for (auto& [ch, c] : channels_) {
    if (!c.keyed) continue;
    VideoTrack t;
    t.codec = c.codec;
    t.parameter_sets = c.parameter_sets;
    t.width = c.width;
    t.height = c.height;
    t.ticks_per_second = plan_.ticks_per_second;
    t.name = fmt::format("channel {}", ch);
    c.track = muxer_->add_video(t);
    c.report.width = c.width;
    c.report.height = c.height;
    if (c.track < 0) {
      failed_ = true;
      error_ = "an MP4 track could not be made";
      return;
    }
  }
  if (plan_.time_zero)
    plan_.tags.creation_time = iso_time(*plan_.time_zero + origin_ / plan_.ticks_per_second);
  if (!muxer_->start(plan_.tags)) {
    failed_ = true;
    error_ = muxer_->error();
    return;
  }
  std::vector<Held> held = std::move(held_);
  held_.clear();
  held_bytes_ = 0;
  for (const Held& h : held) {
    if (failed_) break;
    write(channels_.at(h.channel), h.time, h.key, h.bytes.data(), h.bytes.size());
  }
}

void Mp4Builder::write(Channel& c, int64_t time, bool key, const uint8_t* data, size_t size) {
  const int64_t pts = c.clock.place(time - origin_);
  const int64_t duration = c.clock.frame_ticks();
  if (!muxer_->write(c.track, pts, duration, key, data, size)) {
    failed_ = true;
    error_ = muxer_->error();
    return;
  }
  ++c.report.packets;
  if (key) ++c.report.keyframes;
  end_ = std::max(end_, pts + duration);
}

void Mp4Builder::flush() {
  if (!started_ || failed_) return;
  if (!muxer_->flush()) {
    failed_ = true;
    error_ = muxer_->error();
  }
}

Mp4Result Mp4Builder::finish() {
  Mp4Result r;
  if (!started_ && !failed_ && !held_.empty()) start();
  if (started_ && !failed_ && !muxer_->finish()) {
    failed_ = true;
    error_ = muxer_->error();
  }
  r.written = started_ && !failed_;
  r.error = error_;
  r.first_time = origin_;
  r.end_ticks = end_;
  r.ticks_per_second = plan_.ticks_per_second;
  const uint32_t rate = plan_.frame_rate ? plan_.frame_rate : kDefaultFrameRate;
  for (auto& [ch, c] : channels_) {
    if (c.codec == VideoCodec::kNone) continue;
    c.report.fallbacks = c.clock.fallbacks();
    if (c.track >= 0) r.tracks.push_back(c.report);
    if (c.report.fallbacks)
      r.notes.push_back(fmt::format(
          "channel {}: {} packets without a usable stamp (missing or not after the one before) "
          "placed at {} frames per second",
          ch, c.report.fallbacks, rate));
    if (c.opened_without_key && c.track >= 0)
      r.notes.push_back(fmt::format(
          "channel {}: its track starts at a picture that is not a keyframe (the keyframe is "
          "gone); a player may show the first pictures damaged",
          ch));
    if (c.before_key)
      r.notes.push_back(fmt::format(
          "channel {}: {} packets before its first keyframe are in the native stream only", ch,
          c.before_key));
    if (c.track < 0 && c.keyed && c.late == 0 && started_)
      r.notes.push_back(fmt::format("channel {}: no track in the MP4", ch));
    if (c.late)
      r.notes.push_back(fmt::format(
          "channel {}: {} packets came after the MP4's tracks were fixed without a keyframe of "
          "this channel; they are in the native stream only",
          ch, c.late));
  }
  return r;
}

}  // namespace kovcard
