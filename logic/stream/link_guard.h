// The guard every walk along the card's `next` links holds.
//
// The links are written by the camera and read from a card that may be
// damaged or made up: a chain may run on through more blocks than the
// partition could hold, or come back to a block it has passed and go round
// for ever. Every walk therefore has a step budget, the most it can need
// (one step per sector of the partition, or the block number a seek counts
// to), and a walk that must end at the end of a chain also checks for a
// loop. The loop check keeps one sector of the walk and moves it at powers
// of two (steps 1, 3, 7, 15, ...): a walk in a loop comes back to the kept
// sector within three times the length of its way into the loop and round it,
// and the check needs no memory however long the chain is.
#pragma once
#include <cstdint>

namespace kov {

struct LinkGuard {
  uint64_t budget = 0;       // steps the walk may take
  bool check_loops = false;  // end the walk when it comes back to the kept sector
  uint64_t steps = 0;        // steps taken
  uint32_t kept = 0;         // the sector the loop check keeps
  uint64_t kept_at = 0;      // step at which it was kept
  uint64_t span = 1;         // steps until the next one is kept
};

enum class LinkStep : uint8_t {
  kGo,           // read the block at the sector
  kBudgetSpent,  // the walk has taken every step it may
  kLooped,       // the walk has come back to a sector it passed
};

inline LinkGuard link_guard(uint64_t budget, bool check_loops) {
  LinkGuard g;
  g.budget = budget;
  g.check_loops = check_loops;
  return g;
}

// Called with each sector the walk is about to read, its first included.
inline LinkStep guard_step(LinkGuard& g, uint32_t sector) {
  if (g.steps >= g.budget) return LinkStep::kBudgetSpent;
  if (g.check_loops) {
    if (g.steps == 0)
      g.kept = sector;
    else if (sector == g.kept)
      return LinkStep::kLooped;
    if (g.steps == g.kept_at + g.span) {
      g.kept = sector;
      g.kept_at = g.steps;
      g.span *= 2;
    }
  }
  ++g.steps;
  return LinkStep::kGo;
}

// For a walk whose budget counts what it takes rather than its steps (the
// sectors of the blocks it takes): `steps` more on top of the one
// guard_step() spent. False, with nothing spent, when fewer are left.
inline bool guard_spend(LinkGuard& g, uint64_t steps) {
  if (g.budget - g.steps < steps) return false;
  g.steps += steps;
  return true;
}

}  // namespace kov
