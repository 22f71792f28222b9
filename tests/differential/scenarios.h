// Simulated cards for the comparison of the two read plans, each with the
// sectors on which a planted bad spot is worth trying: the records the
// readers stand on (signature, partition table, index records, file-table
// slots, block headers, the sectors the look-ahead and the seeks walk, the
// packet sectors of the blocks that are played or scanned).
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/card_sim.h"

namespace kovdiff {

struct ScenarioCard {
  std::unique_ptr<kovsim::CardImage> card;
  // Ascending, no repeats. A bad spot on any of these must give the same
  // outcome under both plans.
  std::vector<uint64_t> fault_sectors;
  // Sectors the readers stand on that also lie in the unused tail of another
  // block's chunk: the literal plan reads them with that block's whole chunk
  // (and fails the chunk), the plan of runs reads only the sectors the
  // block's packets occupy. Outcomes may differ there by design.
  std::vector<uint64_t> chunk_tail_sectors;
  // Sectors of the blocks the open-file scan loads that hold payload bytes
  // only (no block or packet header). The scan counts packets from their
  // headers; the literal plan reads the payload with the whole chunk (and
  // fails the chunk on a bad sector there), the plan of runs reads only the
  // sectors that hold packet headers and never meets them in the scan.
  std::vector<uint64_t> open_payload_sectors;
  // Payload sectors of the oldest E file's blocks ahead of the one holding
  // its kFaultRoadFrames-th packet, where the road playing it with faults
  // stops: the literal plan loads none of these blocks there, while the
  // plan of runs may have read them in a read-ahead window. A bad spot on
  // one must change nothing.
  std::vector<uint64_t> window_only_candidates;
};

// Frames the road reads from each file when it runs with a planted fault.
inline constexpr int kFaultRoadFrames = 150;

// The names of every scenario (fresh, half_full, wrapped, ...).
const std::vector<std::string>& scenario_names();

// Writes the card of the named scenario into `dir`.
ScenarioCard build_scenario(const std::string& name, const std::string& dir);

}  // namespace kovdiff
