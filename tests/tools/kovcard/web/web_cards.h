// The cards the web tests serve. The web card: recordings of the demo clip
// on both channels (with audio) in ring E; one in ring R whose name, read
// from the card, is markup, a path, a terminal's control sequence and bytes
// that are not UTF-8 at once; one in ring P whose camera paused, leaving a
// gap in its packets' stamps. The long card: more recordings in ring E than
// the library's catalogue holds. The long recording card: one recording
// longer than the player loads ahead.
#pragma once
#include <memory>
#include <string>

#include "sim/card_sim.h"

namespace kovtest {

// Starts with the type letter and has '_' at 3 and 12, as the library
// requires of a name it lists; 39 of the entry's 40 bytes.
inline const std::string kHostileName =
    "R<i_\"/../x'>_<svg/onload=f()>\x1b[2J\xff\xc3&lt;";
// The same as every tool shows it: '?' for each byte that is not printable ASCII.
inline const std::string kHostileShown = "R<i_\"/../x'>_<svg/onload=f()>?[2J??&lt;";

inline constexpr uint32_t kWebCardFrames = 90;  // 3 seconds at 30 frames per second
// The P recording's packets from this stamp on come this much later.
inline constexpr uint32_t kPauseAtStamp = 1500;
inline constexpr uint32_t kPauseMilliseconds = 4000;

std::unique_ptr<kovsim::CardImage> make_web_card(const std::string& path);

// One small recording after another, `count` of them, in ring E.
std::unique_ptr<kovsim::CardImage> make_long_card(const std::string& path, uint32_t count);

// One longer recording in ring E: the demo clip over and over on both
// channels (with audio), a key frame every four seconds, in blocks of
// 32 KiB.
inline constexpr uint32_t kClipKeyFrameEvery = 120;
std::unique_ptr<kovsim::CardImage> make_long_recording_card(const std::string& path, uint32_t frames);

// One recording in ring E whose channel 1 lacks its first picture, the only
// one of the clip that opens with its parameter sets: no MP4 can be made of
// that channel.
std::unique_ptr<kovsim::CardImage> make_unopened_channel_card(const std::string& path);

}  // namespace kovtest
