// What became of one recording that a tool read off the card: complete,
// partial (and which blocks or packets are missing, and why), or failed.
// Export, play and recover end with one of these per recording; listings
// carry the one their headers already tell. Plain data, no card access, so
// that anything showing a recording (a terminal, JSON, a browser) can use it.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kov {

enum class Outcome : uint8_t {
  kComplete,  // every block and packet of the recording was read
  kPartial,   // some were not (see the losses)
  kFailed,    // nothing of it could be read
};

// Why blocks or packets of a recording are missing.
enum class LossReason : uint8_t {
  kUnreadableSector,   // the card did not deliver sectors that hold them
  kBrokenLink,         // a block links out of its ring or back into the recording
  kHeaderOverwritten,  // where a block of it should stand, the header is gone
                       // (later recording over it, or damage)
  kImageEnds,          // the image file ends before the sectors that hold them
  kDamagedPackets,     // a block's packets stop before its data size says
  kTotalsDisagree,     // the file table counts more than its blocks hold
  kWalkCeiling,        // the walk along its links stopped at its ceiling: its
                       // blocks would take more sectors than their ring holds
};

struct Loss {
  LossReason why = LossReason::kUnreadableSector;
  uint32_t sector = 0;   // where it was noticed (0 when no one sector)
  uint64_t frames = 0;   // video frames known to be missing (0: not known)
  std::string detail;    // the numbers behind it, in words (no card text)
};

// A recording of hostile blocks can lose something at every block; the
// first losses tell what happened, the rest are counted.
inline constexpr size_t kMaxLossesKept = 64;

struct Verdict {
  Outcome outcome = Outcome::kComplete;
  std::vector<Loss> losses;  // the first kMaxLossesKept
  uint64_t more_losses = 0;  // losses beyond them: counted, not kept
  // What was done to make it play, e.g. parameter sets borrowed from another
  // recording; never a reason for partial on its own.
  std::vector<std::string> notes;

  bool complete() const { return outcome == Outcome::kComplete; }
  void lose(LossReason why, uint32_t sector, std::string detail, uint64_t frames = 0) {
    if (outcome == Outcome::kComplete) outcome = Outcome::kPartial;
    keep({why, sector, frames, std::move(detail)});
  }
  void fail(LossReason why, uint32_t sector, std::string detail) {
    outcome = Outcome::kFailed;
    keep({why, sector, 0, std::move(detail)});
  }
  void merge(const Verdict& other) {
    if (other.outcome == Outcome::kFailed) outcome = Outcome::kFailed;
    else if (other.outcome == Outcome::kPartial && outcome == Outcome::kComplete)
      outcome = Outcome::kPartial;
    for (const Loss& l : other.losses) keep(l);
    more_losses += other.more_losses;
    notes.insert(notes.end(), other.notes.begin(), other.notes.end());
  }
  void keep(Loss l) {
    if (losses.size() < kMaxLossesKept)
      losses.push_back(std::move(l));
    else
      ++more_losses;
  }
};

inline const char* outcome_text(Outcome o) {
  switch (o) {
    case Outcome::kComplete: return "complete";
    case Outcome::kPartial: return "partial";
    case Outcome::kFailed: return "failed";
  }
  return "?";
}

// Short names, also the JSON values.
inline const char* loss_text(LossReason r) {
  switch (r) {
    case LossReason::kUnreadableSector: return "unreadable sector";
    case LossReason::kBrokenLink: return "broken link";
    case LossReason::kHeaderOverwritten: return "header overwritten";
    case LossReason::kImageEnds: return "image ends";
    case LossReason::kDamagedPackets: return "damaged packets";
    case LossReason::kTotalsDisagree: return "totals disagree";
    case LossReason::kWalkCeiling: return "walk ceiling";
  }
  return "?";
}

// One line: "complete", or "partial: header overwritten at sector 812 (the
// blocks before it), image ends at sector 99999 (...)".
inline std::string verdict_text(const Verdict& v) {
  std::string s = outcome_text(v.outcome);
  for (size_t i = 0; i < v.losses.size(); ++i) {
    const Loss& l = v.losses[i];
    s += i == 0 ? ": " : "; ";
    s += loss_text(l.why);
    if (l.sector) s += " at sector " + std::to_string(l.sector);
    if (!l.detail.empty()) s += " (" + l.detail + ")";
  }
  if (v.more_losses) s += "; and " + std::to_string(v.more_losses) + " more losses";
  for (const std::string& n : v.notes) s += "; " + n;
  return s;
}

}  // namespace kov
