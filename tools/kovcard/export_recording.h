// Export of one recording: its exact blocks walked, their packets fed to a
// StreamExporter, and the verdict of what could be read. Shared by `export`
// and by any command that writes recordings out.
#pragma once

#include "recovery/verdict.h"
#include "tools/kovcard/provenance.h"
#include "tools/kovcard/card_session.h"
#include "tools/kovcard/listing.h"
#include "tools/kovcard/parameter_sets.h"
#include "tools/kovcard/progress.h"
#include "tools/kovcard/read_ahead.h"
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
// stream with its byte runs, each MP4 as a copy derived from the streams of
// its tracks.
void note_outputs(Manifest& m, const OutputHashes& hashes, const std::string& name, uint32_t type,
                  uint32_t start_sector, const RecordingExport& ex);

// Notes in `runs` where the bytes one packet added to its stream lie on the
// image: the borrowed parameter sets put in front of it (when `lent`), then
// its payload at `payload_at`; `file_at` is where in the stream's file they
// went (StreamExporter::last_at), nullopt when the stream is not written.
void note_packet_runs(StreamRuns& runs, uint8_t channel, uint8_t kind, const ParameterSets* lent,
                      std::optional<uint64_t> file_at, uint64_t payload_at, uint32_t size);

// Writes the streams of `r` (a row of the complete listing) into
// `destination`. `progress` (may be null) is advanced by bytes of packets
// read; `all_kinds` writes streams of any channel and kind (see
// camera_stream()).
RecordingExport export_recording(CardSession& s, const ListedRecording& r,
                                 StreamDestination& destination, Progress* progress,
                                 const ExportSettings& settings = {});
// The same, with the recording's sectors read through `read` and parameter
// sets borrowed through `lender` (export_recording passes the session's
// source and listing_lender): for a caller that shares the card with other
// readers between reads.
RecordingExport export_recording(CardSession& s, const kov::SectorSource& read,
                                 const ParameterSetLender& lender, const ListedRecording& r,
                                 StreamDestination& destination, Progress* progress,
                                 const ExportSettings& settings = {});

// Writes the packets of the blocks given (in order) as streams; blocks whose
// packets stop early add their loss to `verdict`, and what the outputs
// could not carry as it was (result.notes) goes into its notes. A video
// stream that lost its parameter sets borrows them through `lender` (when
// given), noted in the verdict.
ExportResult export_blocks(const kov::SectorSource& read, const std::vector<BlockRef>& blocks,
                           kov::SectorRange ring, StreamDestination& destination,
                           uint64_t image_sectors, kov::Verdict& verdict,
                           Progress* progress = nullptr, PacketTotals* totals = nullptr,
                           const ParameterSetLender& lender = nullptr, StreamRuns* runs = nullptr,
                           uint64_t image_offset_bytes = 0, const ExportSettings& settings = {});

// One ring read as a stream by a reader of some of its recordings (an
// export of all of them, of one by name, its playback), in the order they
// are read: where they lie one behind the other, as the camera writes them,
// each block's header and packets come from windows of up to 4 MiB read
// ahead, and the next block's header from the window its predecessor was
// read through. A window reaches ahead only behind a block whose `next`
// names the sector right behind it, and never past the ring's end, the
// camera's write position, or the start of a listed recording other than
// those read next, one behind the other on the ring, after the one being
// read: it reads what the reader will read next. A header read at the
// start of a listed recording that is not read next, or at the write
// position (where a walk ends), reads that header alone.
//
// For an export, a second thread under the window reads on as far as the
// window may reach (ReadAhead), so that the card reader is busy while the
// export writes and hashes what it read. The library makes one call at a
// time: before the card is used another way while such a RingStream lives,
// quiet() it. Memory: the window (4 MiB); with the second thread also
// ReadAhead's two buffers (4 MiB each), 12 MiB in all, and one thread.
class RingStream {
 public:
  // `listing` is the type's listing the recordings come from; `reading`
  // the start sectors of the rows that are read, in the order they are
  // read (empty: every row, in the listing's order). Windows only, no
  // second thread (a player).
  RingStream(const kov::SectorSource& read, const TypeListing& listing,
             const std::vector<uint32_t>& reading = {});
  // The same with the second thread reading ahead (an export);
  // `newest_sector` is the library's newest block of the type
  // (listing_newest_sector), taken before anything is read ahead.
  RingStream(const kov::SectorSource& read, const TypeListing& listing, uint32_t newest_sector,
             const std::vector<uint32_t>& reading = {});
  RingStream(const RingStream&) = delete;
  RingStream& operator=(const RingStream&) = delete;

  kov::SectorRange ring() const { return ring_; }
  uint32_t newest_sector() const { return newest_; }
  // The source for reads from `from` on that are known to go on up to
  // `until` (exclusive) or further; `ahead`: the reader goes on behind
  // `until` as well, so the window may reach as far as the ring allows.
  kov::SectorSource from(uint64_t from, uint64_t until, bool ahead);
  // The source for a block header read at `at` (`ahead` as for from()).
  kov::SectorSource header(uint64_t at, bool ahead);
  // The row of the listing starting at `start_sector` is read now (the
  // rows come in the order given).
  void exporting(uint32_t start_sector);
  // Waits for the read ahead in flight; until the next read through
  // from(), nothing reads the card from this stream's thread.
  void quiet() {
    if (ahead_) ahead_->quiet();
  }

 private:
  // The sector a window from `from` never reaches: the ring's end, the
  // write position, the start of the next recording on the ring that is
  // not read next.
  uint64_t limit(uint64_t from) const;

  RingStream(const kov::SectorSource& read, const TypeListing& listing, uint32_t newest_sector,
             bool read_ahead, const std::vector<uint32_t>& reading);

  std::unique_ptr<ReadAhead> ahead_;  // null without the second thread
  kov::recovery::ExtentStream stream_;
  kov::SectorRange ring_;
  uint32_t newest_ = 0;
  uint32_t write_position_ = 0;
  std::vector<uint32_t> stops_;  // ascending: the rows' starts, the write position
  std::vector<uint32_t> order_;  // the starts of the rows read, in the order they are read
  // Per row read: the last row of the run that starts with it, rows one
  // behind the other on the ring in the order they are read.
  std::vector<size_t> run_end_;
  size_t next_row_ = 0;
  // The recordings read next lie from pass_from_ to pass_until_ (their
  // starts): windows pass the starts in between.
  uint64_t pass_from_ = 0, pass_until_ = 0;
};

// The header reads of a walk through a RingStream: the first one at the
// recording's start (a block header stands there: the window reads on into
// its packets), every later one where the block before names it, from that
// block's window. The walk moves `at` (and `ahead`) as it goes; source()
// reads through this object, which must outlive it.
struct WalkHeaderReads {
  RingStream* ring;
  uint64_t at = 0;
  bool ahead = false;
  kov::SectorSource source();
};

// Walks row `r` of a listing made without walks (list_card_type_for_stream)
// while writing its streams, reading its blocks through `ring`: the same
// outputs, verdict, and walk (r.blocks, r.end, r.chain) as a walk followed
// by export_recording.
RecordingExport export_walking(CardSession& s, ListedRecording& r, RingStream& ring,
                               StreamDestination& destination, Progress* progress,
                               const ExportSettings& settings = {});

// Lends the parameter sets of the recording of the same type nearest to `r`
// (by file number) whose video on that channel still has them.
ParameterSetLender listing_lender(CardSession& s, const ListedRecording& r);

}  // namespace kovcard
