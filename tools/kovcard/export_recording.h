// Export of one recording: its exact blocks walked, their packets fed to a
// StreamExporter. Shared by `export` and by any command that writes
// recordings out.
#pragma once
#include <filesystem>

#include "tools/kovcard/card_session.h"
#include "tools/kovcard/options.h"
#include "tools/kovcard/progress.h"
#include "tools/kovcard/recording.h"
#include "tools/kovcard/stream_export.h"

namespace kovcard {

struct RecordingExport {
  Recording recording;
  ExportResult result;
  uint64_t packets = 0;
};

// Writes the streams of `f` as `out` says. `progress` (may be null) is
// advanced by bytes of packets read.
RecordingExport export_recording(CardSession& s, const FileInfo& f, const OutputOptions& out,
                                 Progress* progress);

// Writes the packets of the blocks given (in order) as streams.
ExportResult export_blocks(const kov::SectorSource& read, const std::vector<BlockRef>& blocks,
                           kov::SectorRange ring, const ExportOptions& options,
                           Progress* progress = nullptr, uint64_t* packets = nullptr);

}  // namespace kovcard
