/*
 * Writes a simulated camera card for a Scenario. make_demo_card lays out the rings, builds one
 * recipe, checks that each ring can hold a block of it, and only then creates the image and
 * records the recipe as often as each type needs. The recipe's packets come from demo_packets,
 * which cuts the built-in clip and passes it to clip_packets, where pictures and tone are
 * interleaved frame by frame.
 */
#include "tools/kovcard/demo_card.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include "records/layout.h"
#include "tools/kovcard/annexb.h"
#include "tools/kovcard/demo_clip.h"

namespace kovcard {
namespace {

constexpr uint32_t kAudioRate = 8000;  // samples per second, 16-bit mono
constexpr double kToneHz = 440.0;
constexpr uint32_t kWrapRingSectors = 262144;  // 128 MiB

// The phase follows from the absolute sample number, so chunks made by separate calls join without
// a jump. The peak of 8000 fits int16_t, and samples are stored low byte first.
std::vector<uint8_t> tone(uint64_t first_sample, uint32_t samples) {
  std::vector<uint8_t> out(static_cast<size_t>(samples) * 2);
  for (uint32_t i = 0; i < samples; ++i) {
    double t = static_cast<double>(first_sample + i) / kAudioRate;
    auto v = static_cast<int16_t>(std::lround(8000.0 * std::sin(2 * M_PI * kToneHz * t)));
    out[2 * i] = static_cast<uint8_t>(v & 0xFF);
    out[2 * i + 1] = static_cast<uint8_t>((static_cast<uint16_t>(v) >> 8) & 0xFF);
  }
  return out;
}

}  // namespace

std::vector<kovsim::PacketRecipe> clip_packets(const std::vector<std::vector<uint8_t>>& units,
                                               VideoCodec codec, uint32_t frame_rate,
                                               uint32_t frames, uint32_t channels, bool audio) {
  // Both values are divisors in the loop below.
  if (units.empty() || frame_rate == 0) throw std::runtime_error("the clip holds no pictures");
  std::vector<kovsim::PacketRecipe> packets;
  uint64_t samples_done = 0;
  for (uint32_t i = 0; i < frames; ++i) {
    const std::vector<uint8_t>& au = units[i % units.size()];
    uint8_t sub_kind = is_keyframe(codec, au.data(), au.size()) ? 1 : 0;
    // Computed from the frame number, so rounding does not add up: at 30 frames per second the
    // stamps run 0, 33, 66, 100. The product needs 64 bits for high frame numbers.
    uint32_t stamp = static_cast<uint32_t>(uint64_t{i} * 1000 / frame_rate);
    for (uint32_t c = 0; c < channels; ++c)
      packets.push_back({static_cast<uint8_t>(c), 1, sub_kind, stamp, au});
    if (audio) {
      // Samples due by the end of this frame, counted from the first one. At 30 frames per second
      // that is 266, 533, 800, so the chunks hold 266, 267 and 267 samples and the tone keeps pace
      // with the pictures.
      uint64_t samples_to = uint64_t{i + 1} * kAudioRate / frame_rate;
      packets.push_back({0, 2, 0, stamp,
                         tone(samples_done, static_cast<uint32_t>(samples_to - samples_done))});
      samples_done = samples_to;
    }
  }
  return packets;
}

std::vector<kovsim::PacketRecipe> demo_packets(uint32_t frames, uint32_t channels, bool audio) {
  static const std::vector<std::vector<uint8_t>> units =
      split_access_units(VideoCodec::kH264, demo_clip_data(), demo_clip_size());
  return clip_packets(units, VideoCodec::kH264, kDemoClipFrameRate, frames, channels, audio);
}

std::unique_ptr<kovsim::CardImage> make_demo_card(const std::string& path, const Scenario& s) {
  kovsim::CardOptions options;
  // A wrapped ring needs more than 250000 sectors for the library's look-ahead
  // to find the oldest block; smaller rings list only files after its start.
  uint32_t ring_sectors = s.ring_sectors ? s.ring_sectors : (s.wrap ? kWrapRingSectors : 0);
  if (ring_sectors) {
    // Rings of the size asked for, one behind the other from the E ring's start.
    uint32_t start = options.ring_start[0];
    for (size_t t = 0; t < options.ring_start.size(); ++t, start += ring_sectors) {
      options.ring_start[t] = start;
      options.ring_end[t] = start + ring_sectors - 1;
    }
  }
  options.close_chains = s.close_chains;
  options.replace_existing = s.replace_existing;
  options.keep_files = s.keep_files;
  options.keep_packets = s.keep_packets;

  kovsim::FileRecipe recipe;
  recipe.frame_rate = kDemoClipFrameRate;
  if (!s.generated) {
    auto frames = static_cast<uint32_t>(std::lround(s.seconds * kDemoClipFrameRate));
    // A length that rounds to no frame still gives one: 0.01 s is 0.3 frames, rounded to 0, while
    // 4 s gives 120.
    recipe.packets = demo_packets(frames ? frames : 1, s.channels, s.audio);
    recipe.block_data_limit = s.block_bytes;
  }
  // A ring smaller than a block takes no file at all; any other ring wraps
  // when recorded on.
  const uint32_t smallest = kovsim::largest_block_sectors(recipe);
  for (uint32_t t = 0; t < kov::layout::kRingTypeCount; ++t)
    if (uint64_t{options.ring_end[t]} - options.ring_start[t] + 1 < smallest)
      throw std::invalid_argument("a ring of " +
                                  std::to_string(uint64_t{options.ring_end[t]} - options.ring_start[t] + 1) +
                                  " sectors cannot take a block of these files; the smallest ring is " +
                                  std::to_string(smallest) + " sectors");
  // Created only after the size check, so a refused ring size leaves an existing image as it was.
  auto card = std::make_unique<kovsim::CardImage>(path, options);
  for (char letter : s.types) {
    uint32_t type = 0;
    while (type < kov::layout::kRingTypeCount && kov::layout::kTypeLetters[type] != letter) ++type;
    if (type == kov::layout::kRingTypeCount) continue;
    auto record = [&](bool last) {
      // The recipe is shared by all calls, so the flag is set anew each time.
      recipe.open = last && s.open;
      card->record(type, recipe);
    };
    // Two more files follow the wrap, and only the very last may stay open: with files = 2 a type
    // gets at least 4.
    if (s.wrap) {
      // Every file goes forward in the ring, so this ends.
      for (uint32_t i = 0; i < s.files; ++i) record(false);
      while (!card->ring_wrapped(type)) record(false);
      record(false);
      record(true);
    } else {
      for (uint32_t i = 0; i < s.files; ++i) record(i + 1 == s.files);
    }
  }
  card->flush();
  return card;
}

}  // namespace kovcard
