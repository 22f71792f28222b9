// Export of one recording: its exact blocks walked, their packets fed to a
// StreamExporter, and the verdict of what could be read. Shared by `export`
// and by any command that writes recordings out.
#pragma once

#include "recovery/verdict.h"
#include "tools/kovcard/card_session.h"
#include "tools/kovcard/listing.h"
#include "tools/kovcard/parameter_sets.h"
#include "tools/kovcard/progress.h"
#include "tools/kovcard/recording.h"
#include "tools/kovcard/stream_export.h"

namespace kovcard {

struct RecordingExport {
  ExportResult result;
  uint64_t packets = 0;
  PacketTotals totals;  // of the packets written
  kov::Verdict verdict;
};

// Writes the streams of `r` (a row of the complete listing) into
// `destination`. `progress` (may be null) is advanced by bytes of packets
// read.
RecordingExport export_recording(CardSession& s, const ListedRecording& r,
                                 StreamDestination& destination, Progress* progress,
                                 uint32_t stamp_ticks_per_second = kDefaultStampTicksPerSecond);

// Writes the packets of the blocks given (in order) as streams; blocks whose
// packets stop early add their loss to `verdict`, and what the outputs
// could not carry as it was (result.notes) goes into its notes. A video
// stream that lost its parameter sets borrows them through `lender` (when
// given), noted in the verdict.
ExportResult export_blocks(const kov::SectorSource& read, const std::vector<BlockRef>& blocks,
                           kov::SectorRange ring, StreamDestination& destination,
                           uint64_t image_sectors, kov::Verdict& verdict,
                           Progress* progress = nullptr, PacketTotals* totals = nullptr,
                           const ParameterSetLender& lender = nullptr,
                           uint32_t stamp_ticks_per_second = kDefaultStampTicksPerSecond);

// Lends the parameter sets of the recording of the same type nearest to `r`
// (by file number) whose video on that channel still has them.
ParameterSetLender listing_lender(CardSession& s, const ListedRecording& r);

}  // namespace kovcard
