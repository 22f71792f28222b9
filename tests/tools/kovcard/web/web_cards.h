// The card the web tests serve: recordings of the demo clip on both
// channels (with audio) in ring E, and one in ring R whose name, read from
// the card, is markup and a path at once.
#pragma once
#include <memory>
#include <string>

#include "sim/card_sim.h"

namespace kovtest {

// Starts with the type letter and has '_' at 3 and 12, as the library
// requires of a name it lists.
inline const std::string kHostileName = "R<i_\"/../x'>_<img src=x onerror=f()>";

inline constexpr uint32_t kWebCardFrames = 90;  // 3 seconds at 30 frames per second

std::unique_ptr<kovsim::CardImage> make_web_card(const std::string& path);

// One longer recording in ring E: the demo clip over and over on both
// channels (with audio), a key frame every four seconds, in blocks of
// 32 KiB.
inline constexpr uint32_t kClipKeyFrameEvery = 120;
std::unique_ptr<kovsim::CardImage> make_long_card(const std::string& path, uint32_t frames);

}  // namespace kovtest
