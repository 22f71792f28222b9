// Export of one recording: its exact blocks walked, their packets fed to a
// StreamExporter, and the verdict of what could be read. Shared by `export`
// and by any command that writes recordings out.
#pragma once

#include "recovery/verdict.h"
#include "tools/kovcard/provenance.h"
#include "tools/kovcard/card_session.h"
#include "tools/kovcard/listing.h"
#include "tools/kovcard/progress.h"
#include "tools/kovcard/recording.h"
#include "tools/kovcard/stream_export.h"

namespace kovcard {

struct RecordingExport {
  ExportResult result;
  StreamRuns runs;  // where each stream's bytes lie on the image
  uint64_t packets = 0;
  PacketTotals totals;  // of the packets written
  kov::Verdict verdict;
};

// The outputs of one recording written, for the run's manifest: each native
// stream with its byte runs, each MP4 as a copy derived from its stream.
void note_outputs(Manifest& m, const OutputHashes& hashes, const std::string& name, uint32_t type,
                  uint32_t start_sector, const RecordingExport& ex);

// Writes the streams of `r` (a row of the complete listing) into
// `destination`. `progress` (may be null) is advanced by bytes of packets
// read.
RecordingExport export_recording(CardSession& s, const ListedRecording& r,
                                 StreamDestination& destination, Progress* progress);

// Writes the packets of the blocks given (in order) as streams; blocks whose
// packets stop early add their loss to `verdict`.
ExportResult export_blocks(const kov::SectorSource& read, const std::vector<BlockRef>& blocks,
                           kov::SectorRange ring, StreamDestination& destination,
                           uint64_t image_sectors, kov::Verdict& verdict,
                           Progress* progress = nullptr, PacketTotals* totals = nullptr,
                           StreamRuns* runs = nullptr, uint64_t image_offset_bytes = 0);

}  // namespace kovcard
