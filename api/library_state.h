// The one process-wide state of the library. Every handle sees the same card,
// catalogues and playback position; a handle carries only scan counters.
//
// The state is made of the parts each subsystem declares in its own header
// and takes as a parameter; only the entry points (and this folder) name the
// state itself and hand each operation its parts.
#pragma once
#include <cstdint>

#include "logic/catalogue/catalogue_load.h"
#include "logic/discovery/bounds.h"
#include "logic/discovery/card_identity.h"
#include "logic/discovery/discovery.h"
#include "logic/writes/format.h"
#include "logic/playback/make_play_file.h"
#include "logic/playback/session.h"
#include "logic/stream/block_cursor.h"
#include "logic/stream/open_file_scan.h"

namespace kov {

struct LibraryState : CardIdentity,     // card_drive, version_record
                      RingPartitions,   // partition_range, partition_size
                      Catalogues,       // catalogue, type_present
                      PlaybackState,    // playback, playback_start_sector
                      ChainReaders,     // buffer, blocks_loaded
                      ScanState,        // scan
                      PlayFileState {   // play_file_stop, pc_folder
  TypeSummary summary[layout::kRingTypeCount];  // bounds of the four ring types

  // The parts the operations take.
  ScanParts scan_parts() { return {scan, *this}; }
  BoundsParts bounds_parts() { return {*this, scan_parts()}; }
  DiscoveryParts discovery_parts() { return {*this, summary, bounds_parts(), *this, playback}; }
  FormatParts format_parts() { return {*this, *this, *this, playback}; }
  PlayFileParts play_file_parts() { return {*this, *this, summary}; }
};

// Zero-initialised storage (the 9.7 MB of catalogues cost nothing at load);
// the two members with a value at load are set by the state's initialiser.
extern LibraryState g_state;

// Puts the state at its values at load. Runs once when the library is
// loaded; tests call it to start from a freshly loaded library.
void reset_library_state_for_load();

// KOV_PB_DeInit of the one session: the buffer released, the device closed.
inline void playback_deinit() { playback_deinit(g_state.playback, g_state); }

}  // namespace kov
