// The MP4 of one video channel as the player streams it: fragmented (an
// empty index up front, then a fragment for each block read), made while
// the card is read block by block, so its first pictures leave after the
// first blocks, not after the whole recording. Its frames and their times
// are those of export's MP4 of the channel. Started at a frame of the
// channel's table that opens (`from`), it holds the frames from there on,
// that frame at time 0.
//
// The blocks are read as a stream where they lie one behind the other
// (windows of up to 4 MiB, recovery/extent_stream.h), block by block where
// they do not.
//
// Memory: the stream's window (4 MiB), one block's image, the fragment of
// one block's packets in the muxer and its bytes until next() hands them
// out; nothing grows with the recording but the muxer's list of fragments
// (some 30 bytes each) and the plan of its blocks' extents (16 bytes each).
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "io/sector_source.h"
#include "recovery/extent_stream.h"
#include "tools/kovcard/listing.h"
#include "tools/kovcard/parameter_sets.h"
#include "tools/kovcard/recording.h"
#include "tools/kovcard/stream_export.h"
#include "tools/kovcard/web/media.h"

namespace kovcard::web {

class PlayStream {
 public:
  // Without `from`: the whole channel, with `lender` standing in for
  // parameter sets the recording lost, as in export.
  PlayStream(const kov::SectorSource& read, kov::SectorRange ring, const ListedRecording& r,
             uint8_t channel, ParameterSetLender lender);
  // From frame `from` of `table` (which must open) on; the table must be
  // make_frames() of the same recording and channel.
  PlayStream(const kov::SectorSource& read, kov::SectorRange ring, const ListedRecording& r,
             std::shared_ptr<const ChannelFrames> table, size_t from);
  ~PlayStream();
  PlayStream(const PlayStream&) = delete;
  PlayStream& operator=(const PlayStream&) = delete;

  // Reads the next block and appends the MP4 bytes it gave (often none
  // before the first key frame); after the last block, the MP4's end.
  // False once everything was handed out.
  bool next(std::string& out);
  // What went wrong: the MP4 could not be made, or the card gave other
  // packets than the table was made of. Empty while all is well.
  const std::string& error() const { return error_; }

 private:
  class Destination;
  void setup(const ListedRecording& r, uint8_t channel, ParameterSetLender lender);

  kov::SectorSource read_;
  kov::SectorRange ring_;
  std::vector<BlockRef> blocks_;
  size_t at_ = 0;
  // The blocks from the first one read on; block i is extent i - first_.
  std::unique_ptr<kov::recovery::ExtentStream> stream_;
  size_t first_ = 0;
  bool ended_ = false;
  std::vector<uint8_t> image_;
  std::string pending_;
  std::string error_;
  std::shared_ptr<const ChannelFrames> table_;
  size_t from_ = 0, row_ = 0;  // table rows: the first played, the next packet's
  std::unique_ptr<Destination> destination_;
  std::unique_ptr<StreamExporter> exporter_;
  std::unique_ptr<ParameterSetRepair> repair_;
};

}  // namespace kovcard::web
