// Several extents of a card read one after the other, as a stream.
//
// Export, playback and recovery read a recording's blocks in chain order,
// each block as far as its packets go. Where the blocks lie one behind the
// other, those reads together are one sequential run over the card; a card
// reader answers each request only after about a millisecond, so reading
// the run ahead in large windows and serving the block reads from them
// costs a few requests where the block reads cost one or more each.
//
// The extents are planned first: extents that each begin where the one
// before ends form a run. While extent i is read, a window (up to 4 MiB, one
// request) reaches from the sector asked for at most to the end of i's run:
// it reads nothing that the reads of the run's extents would not reach, and
// keeps what it holds from the sector asked for on when it moves. A read
// outside the run, larger than a window, or after a window read that did not
// come back whole goes to the source as before; no sector of a failed window
// is served, and no window is opened again inside the stretch it covered.
// Memory: one window of 4 MiB.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "io/sector_source.h"

namespace kov::recovery {

inline constexpr uint32_t kStreamWindowSectors = 8192;  // 4 MiB

struct Extent {
  uint64_t first = 0;
  uint64_t sectors = 0;
};

class ExtentStream {
 public:
  // `under` must outlive the stream. The first window reads at most
  // `first_window_sectors` (at least 1), each later one twice as many as
  // the one before, up to a whole window: a reader that hands on what it
  // read at once (the player's stream) then hands on its first bytes after
  // a short read, and still reads the rest in few requests.
  ExtentStream(const SectorSource& under, const std::vector<Extent>& extents,
               uint32_t first_window_sectors = kStreamWindowSectors);
  ExtentStream(const ExtentStream&) = delete;
  ExtentStream& operator=(const ExtentStream&) = delete;

  // The source to read extent i through (i within the planned extents;
  // any other i reads straight from `under`). Valid while the stream lives;
  // the last call decides which run the window may cover.
  SectorSource source(size_t i);

  // The source for a reader that learns where its extents lie only as it
  // reads them (a chain walked while its blocks are read): a read inside
  // [lo, hi) is served from the window, which may reach from the sector
  // asked for to `hi`; any other read goes straight to `under`. The reader
  // sets `hi` only as far as it knows its reads will go.
  SectorSource source_within(uint64_t lo, uint64_t hi);

  // The sectors the window may cover for extent i: [first, end).
  uint64_t run_end(size_t i) const { return i < run_end_.size() ? run_end_[i] : 0; }

 private:
  static uint32_t read(void* self, uint64_t first, void* buffer, uint32_t count);
  uint32_t read_sectors_at(uint64_t first, void* buffer, uint32_t count);
  bool holds(uint64_t first, uint64_t count) const;
  bool refill(uint64_t from, uint32_t count);

  SectorSource under_;
  std::vector<uint64_t> first_of_;
  std::vector<uint64_t> run_end_;
  uint64_t lo_ = 0, hi_ = 0;  // where the window may lie now
  std::unique_ptr<uint8_t[]> window_;
  uint64_t window_first_ = 0;
  uint32_t window_sectors_ = 0;
  uint32_t window_limit_ = kStreamWindowSectors;  // the most the next window reads
  uint64_t failed_first_ = 0, failed_end_ = 0;
};

}  // namespace kov::recovery
