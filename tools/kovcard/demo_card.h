// Cards for trying the tool out, written by the camera simulator: by
// default each file carries the demo clip split into frames on channels 0
// and 1 (kind 1) and a tone as audio packets (kind 2) on channel 0.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "sim/card_sim.h"
#include "tools/kovcard/annexb.h"

namespace kovcard {

struct Scenario {
  uint32_t files = 2;          // files per type
  std::string types = "ERPM";  // which types get files
  double seconds = 4;          // length of each file
  uint32_t channels = 2;       // video channels (1 or 2)
  bool audio = true;           // audio packets on channel 0
  bool generated = false;      // the simulator's generated packets instead of video
  uint32_t block_bytes = 32 * 1024;  // data bytes per block at most
  uint32_t ring_sectors = 0;   // 0: the simulator's ring sizes
  bool wrap = false;           // record on until each ring has wrapped
  bool open = false;           // the last file of each type is still being recorded
  bool close_chains = false;   // the newest block of each type links to itself
  bool replace_existing = true;  // false: an existing image is left alone (throws)
  // The record the image keeps (see kovsim::CardOptions): by default every
  // file and packet, as tests compare against it.
  uint32_t keep_files = 0;
  bool keep_packets = true;
};

// Writes the card; the image keeps the record of everything written.
std::unique_ptr<kovsim::CardImage> make_demo_card(const std::string& path, const Scenario& s);

// The packets of one demo file of `frames` frames.
std::vector<kovsim::PacketRecipe> demo_packets(uint32_t frames, uint32_t channels, bool audio);

// The same from any clip cut into access units (cycled when `frames` is
// longer): each picture on every channel, stamped in milliseconds at
// `frame_rate`, sub-kind 1 on keyframes, and the tone when `audio`.
std::vector<kovsim::PacketRecipe> clip_packets(const std::vector<std::vector<uint8_t>>& units,
                                               VideoCodec codec, uint32_t frame_rate,
                                               uint32_t frames, uint32_t channels, bool audio);

}  // namespace kovcard
