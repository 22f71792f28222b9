// The viewer's road over the in-memory card, written down call by call.
//
// A transcript holds one line per entry-point call: its arguments, its
// result, every output it wrote (payloads as a hash), and what it did
// besides: sleeps, console lines, opens, closes and writes. After each phase
// the library's state is written down too (bounds, presence flags, the
// catalogues, the playback and scan cursors, the handle's counters). Two
// transcripts of the same card agree line by line exactly when the two runs
// could not be told apart by the caller.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "io/sector_walk.h"
#include "memcard/memory_card.h"

namespace kovdiff {

struct Transcript {
  std::vector<std::string> lines;
  // What the road asked of the device (not part of the comparison: the plans
  // differ there on purpose).
  kovmem::Counters device;
};

struct RoadOptions {
  // Playback: frames read per file at most (status 2 ends earlier).
  int frames_per_file = 400;
  // Called when the catalogues are loaded, before lookups and playback
  // (e.g. to arm a fault that only playback meets).
  std::function<void()> after_loads = {};
  // Called right at the start, before discovery.
  std::function<void()> before_discovery = {};
  // Before the card is removed: the configuration block, formatting, the
  // two discovery calls that drop and find the emptied card, its loads, and
  // the sectors written (the write log and the card's contents afterwards).
  bool format_and_config = false;
  // When >= 0: after that many frame reads of each played file, a caller's
  // own bounds search of every ring type runs through handles and devices of
  // its own (the scan of an open file then borrows the playback's buffer),
  // and playback goes on.
  int scan_during_playback = -1;
};

// Runs the road over the card image at `image` (loaded into drive 1 of a
// freshly reset in-memory device, the library at its values at load) with
// the given read plan.
Transcript run_road(const std::string& image, kov::ReadPlan plan, const RoadOptions& options = {});

// The same, over whatever card the caller put into the device with `setup`
// (called after the reset).
Transcript run_road_with(const std::function<void()>& setup, kov::ReadPlan plan,
                         const RoadOptions& options = {});

// Empty when the two agree; otherwise the first difference with a few lines
// of context.
std::string first_difference(const Transcript& literal, const Transcript& runs);

}  // namespace kovdiff
